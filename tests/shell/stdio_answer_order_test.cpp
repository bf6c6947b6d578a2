// Answers through `pavora --stdio` while terminal output waits to be read: an answer goes ahead
// of that output, yet answers keep their order, each terminal's output keeps its order, an event
// the command sent comes before its answer, and a log's size never runs ahead of the output
// delivered before it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shell/stdio_client.hpp"

namespace pavora::testing {
namespace {
namespace fs = std::filesystem;

constexpr int kTasks = 3;
// One chunk a reader may have logged but not yet sent, held up by the full queue.
constexpr std::uint64_t kOneChunk = 8192;

// Index of the reply to `id` among `lines`; lines.size() when there is none.
std::size_t reply_index(const std::vector<Json>& lines, int id) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].is_object() && !lines[i].contains("event") && lines[i].value("id", -1) == id) {
      return i;
    }
  }
  return lines.size();
}

// Bytes of `id`'s output among lines[0, end).
std::uint64_t output_before(const std::vector<Json>& lines, const std::string& id,
                            std::size_t end) {
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const Json& l = lines[i];
    if (l.is_object() && l.value("event", "") == "terminal-data" &&
        l["payload"].value("internalId", "") == id) {
      bytes += l["payload"]["data"].get_ref<const std::string&>().size();
    }
  }
  return bytes;
}

// Whether `text` is "1\r\n2\r\n3\r\n..." up to its last whole line, with at least `min` lines.
bool counts_in_order(const std::string& text, long min) {
  long expected = 1;
  std::size_t at = 0;
  for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", at)) {
    if (text.compare(at, end - at, std::to_string(expected)) != 0) return false;
    ++expected;
    at = end + 2;
  }
  return expected > min;
}

TEST(StdioAnswerOrder, AnswersPassQueuedOutputAndKeepTheOrdersTheyDependOn) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  const fs::path project = tmp.path() / "project";
  fs::create_directories(project);
  StdioClient::Options options;
  options.data_home = data;
  const char* path = std::getenv("PATH");
  options.env = {
      {"PATH", std::string(PAVORA_FIXTURES_DIR) + "/bin:" + (path ? path : "/usr/bin:/bin")},
      {"PVR_AUTO_CREATE", "\x01"},
      {"SHELL", "\x01"},
      {"PAVORA_CODEX", "\x01"},
  };
  StdioClient client(options);

  auto since = client.mark();
  Json created = client.call("start_new_session", {{"payload",
                                                    {{"label", "agent"},
                                                     {"working_dir", project.string()},
                                                     {"mode", "normal"},
                                                     {"auto_bootstrap", false},
                                                     {"search_enabled", false}}}});
  const std::string session = created.value("internal_id", "");
  ASSERT_TRUE(client.wait_terminal_text(session, "argv: ", since)) << client.stderr_text();

  std::vector<std::string> tasks;
  for (int i = 0; i < kTasks; ++i) {
    Json r = client.call(
        "start_terminal_task",
        {{"payload", {{"command", "seq 1 100000000"}, {"working_dir", project.string()}}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    tasks.push_back(r["internal_id"].get<std::string>());
    ASSERT_TRUE(client.wait_terminal_text(tasks.back(), "\r\n1000\r\n"));
  }

  // A page that stops reading: the counting soon waits on the backend's full queue.
  client.pause_reading(true);
  const std::size_t paused_at = client.lines().size();
  const fs::path logs = data / "dev.pavora.app" / "logs";
  auto log_size = [&](const std::string& id) {
    std::error_code ec;
    auto size = fs::file_size(logs / ("terminal-" + id + ".log"), ec);
    return ec ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
  };
  std::map<std::string, std::uint64_t> logged;
  ASSERT_TRUE(eventually([&] {
    std::map<std::string, std::uint64_t> now;
    for (const auto& t : tasks) now[t] = log_size(t);
    std::this_thread::sleep_for(300ms);
    bool still = true;
    for (const auto& t : tasks) still = still && log_size(t) == now[t];
    logged = now;
    return still;
  }));

  // A plain read, a log read, and a change that announces itself, in that order.
  client.send_line(Json{{"id", 9001}, {"cmd", "load_sessions"}}.dump());
  client.send_line(
      Json{{"id", 9002}, {"cmd", "get_session_log_size"}, {"args", {{"internalId", tasks[0]}}}}
          .dump());
  client.send_line(Json{{"id", 9003},
                        {"cmd", "rename_session"},
                        {"args", {{"internalId", session}, {"label", "renamed"}}}}
                       .dump());
  std::this_thread::sleep_for(300ms);  // all answered and queued before anything more is read
  client.pause_reading(false);
  auto size_reply = client.wait_reply(9002);
  ASSERT_TRUE(size_reply.has_value());
  ASSERT_TRUE(client.wait_reply(9003).has_value());
  client.call("stop_all_sessions");
  auto lines = client.lines();
  std::size_t load_at = reply_index(lines, 9001);
  std::size_t size_at = reply_index(lines, 9002);
  std::size_t rename_at = reply_index(lines, 9003);
  ASSERT_LT(load_at, size_at) << "answers keep their order";
  ASSERT_LT(size_at, rename_at) << "answers keep their order";

  // The plain read went ahead of the output that was queued when it was answered: a full queue
  // of 1 MiB of lines. How much of that is terminal text depends on the size of the reads (each
  // line wraps its chunk in an event, and each line break is escaped): a fast reader takes a
  // few hundred bytes at a time, and then half of it or less is.
  std::uint64_t passed = 0;
  for (const auto& t : tasks) passed += logged[t] - output_before(lines, t, load_at);
  EXPECT_GT(passed, std::uint64_t{256} * 1024);
  // Nor did it wait behind a pipe full of output. Only what the reader still took in after
  // pausing and what the pipe held came before it: 4-8 KiB with the backend's pipe of one page,
  // 34-68 KiB with the usual 64 KiB.
  std::uint64_t waited_behind = 0;
  for (const auto& t : tasks) {
    waited_behind += output_before(lines, t, load_at) - output_before(lines, t, paused_at);
  }
  EXPECT_LT(waited_behind, std::uint64_t{20} * 1024);

  // The log size covers no output that was still to come after it, but for one chunk.
  std::uint64_t logged_size = (*size_reply)["result"]["bytes"].get<std::uint64_t>();
  EXPECT_GE(output_before(lines, tasks[0], size_at) + kOneChunk, logged_size);
  EXPECT_GE(logged_size, logged[tasks[0]]);

  // The event the rename sent came before its answer.
  bool announced = false;
  for (std::size_t i = 0; i < rename_at; ++i) {
    if (lines[i].value("event", "") != "sessions-updated") continue;
    for (const auto& s : lines[i]["payload"]["sessions"]) {
      announced = announced || (s["internal_id"] == session && s["label"] == "renamed");
    }
  }
  EXPECT_TRUE(announced);

  // Every terminal's output arrived whole and in order.
  for (const auto& t : tasks) EXPECT_TRUE(counts_in_order(client.terminal_text(t), 1000)) << t;
}

}  // namespace
}  // namespace pavora::testing
