// Faults a hostile or unlucky user can cause, driven through `pavora --stdio` with the stand-in
// agent and small shell tasks: the backend must keep answering, never crash, never lose data.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/stdio_client.hpp"

namespace pavora::testing {
namespace {
namespace fs = std::filesystem;

class Reliability : public ::testing::Test {
 protected:
  Reliability() { fs::create_directories(project_); }

  StdioClient::Options options(std::vector<std::pair<std::string, std::string>> env = {}) const {
    StdioClient::Options o;
    o.data_home = data_;
    const char* path = std::getenv("PATH");
    o.env = {
        {"PATH", std::string(PAVORA_FIXTURES_DIR) + "/bin:" + (path ? path : "/usr/bin:/bin")},
        {"PVR_AUTO_CREATE", "\x01"},
        {"PVR_AUTO_CREATE_DIR", "\x01"},
    };
    for (auto& kv : env) o.env.push_back(std::move(kv));
    return o;
  }

  void start(std::vector<std::pair<std::string, std::string>> env = {}) {
    client_ = std::make_unique<StdioClient>(options(std::move(env)));
  }

  Json payload(const std::string& label) const {
    return Json{{"label", label},
                {"working_dir", project_.string()},
                {"mode", "normal"},
                {"auto_bootstrap", true},
                {"search_enabled", false}};
  }

  std::string create(const std::string& label) {
    Json r = client_->call("start_new_session", {{"payload", payload(label)}});
    return r.value("internal_id", "");
  }

  std::string start_task(const std::string& command) {
    Json r =
        client_->call("start_terminal_task",
                      {{"payload", {{"command", command}, {"working_dir", project_.string()}}}});
    return r.value("internal_id", "");
  }

  fs::path store() const { return data_ / "dev.pavora.app" / "sessions.json"; }

  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  fs::path project_ = tmp_.path() / "project";
  std::unique_ptr<StdioClient> client_;
};

TEST_F(Reliability, DeeplyNestedRequestsAreRefusedAndTheBackendCarriesOn) {
  start();
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::vector<std::string> lines = {
      R"({"id":1,"cmd":"log_renderer","args":{"scope":"App","msg":"m","ctx":)" + deep + "}}",
      R"({"id":2,"cmd":"update_session_integrations","args":{"workingDir":")" + project_.string() +
          R"(","config":)" + deep + "}}",
  };
  for (const auto& line : lines) client_->send_line(line);
  ASSERT_TRUE(client_->wait_lines(2)) << client_->stderr_text();
  for (const auto& reply : client_->lines()) {
    EXPECT_EQ(reply.dump(),
              R"({"id":null,"error":"invalid request: JSON nested deeper than 256 levels"})");
  }
  EXPECT_EQ(client_->call("load_sessions").dump(), R"({"sessions":[]})");
  EXPECT_FALSE(fs::exists(project_ / ".codex-project.json"));
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(Reliability, SecondInstanceOnTheSameDataFolderChangesNothingAndExitsNonZero) {
  start();
  const std::string first = create("first");
  ASSERT_FALSE(first.empty());
  // The list is written off the command's thread.
  ASSERT_TRUE(eventually([&] { return file_text(store()).find(first) != std::string::npos; }));

  StdioClient second(options());
  second.send_line(R"({"id":1,"cmd":"start_new_session","args":{"payload":)" +
                   payload("second").dump() + "}}");
  auto status = second.wait_exit(10s);
  ASSERT_TRUE(status) << "the second instance kept running";
  EXPECT_NE(*status, 0);
  EXPECT_NE(second.stderr_text().find("already using " + (data_ / "dev.pavora.app").string()),
            std::string::npos)
      << second.stderr_text();
  EXPECT_TRUE(second.lines().empty());

  // The first instance still owns the folder: its list is intact (the first goes on learning
  // its agent's id meanwhile) and it goes on working.
  const std::string stored = file_text(store());
  EXPECT_NE(stored.find(first), std::string::npos) << stored;
  EXPECT_EQ(stored.find("\"second\""), std::string::npos) << stored;
  const std::string third = create("third");
  EXPECT_EQ(client_->call("load_sessions")["sessions"].size(), 2u);
  EXPECT_TRUE(eventually([&] { return file_text(store()).find(third) != std::string::npos; }));
  EXPECT_EQ(client_->finish(), 0);

  // Once it has gone, the next instance starts and sees both sessions.
  start();
  EXPECT_EQ(client_->call("load_sessions")["sessions"].size(), 2u);
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(Reliability, StopAllClosesEveryOutputBeforeAResumedAgentStarts) {
  // Numbered lines 200 ms apart; the agent ignores the hang-up, so the old one keeps printing
  // until the group's SIGKILL half a second after the stop.
  std::string pieces;
  for (int i = 1; i <= 40; ++i) {
    char line[8];
    std::snprintf(line, sizeof line, "p%02d\n", i);
    for (const char* c = line; *c; ++c) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(*c));
      pieces += hex;
    }
    if (i < 40) pieces += '|';
  }
  start({{"PVR_FAKE_CODEX_QUIET", "1"},
         {"PVR_FAKE_CODEX_IGNORE_HUP", "1"},
         {"PVR_FAKE_CODEX_EMIT", pieces}});
  const std::string id = create("talker");
  ASSERT_TRUE(client_->wait_terminal_text(id, "p05")) << client_->stderr_text();

  auto since = client_->mark();
  EXPECT_EQ(client_->call("stop_all_sessions").dump(), R"({"ok":true,"error":null})");
  EXPECT_EQ(client_->call("resume_session", {{"internalId", id}}).dump(),
            R"({"ok":true,"error":null})");
  ASSERT_TRUE(client_->wait_event("terminal-reset", since));
  std::size_t reset_at = since;
  while (client_->events("terminal-reset", reset_at + 1).size() > 0) ++reset_at;
  ASSERT_TRUE(client_->wait_terminal_text(id, "p03", reset_at));
  const std::string fresh = client_->terminal_text(id, reset_at);
  EXPECT_TRUE(fresh.starts_with("p01\r\np02\r\np03")) << fresh;

  // The log holds the old agent's lines up to the stop, then the new agent's from its first.
  const std::string log = client_->call("get_session_log", {{"internalId", id}})["data"];
  const auto restart = log.find("p01", 1);
  ASSERT_NE(restart, std::string::npos) << log;
  EXPECT_TRUE(log.substr(restart).starts_with("p01\r\np02\r\np03")) << log;
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(Reliability, QuittingLeavesNoProcessOfAnyTerminalBehind) {
  const std::string mark = "8123." + std::to_string(::getpid());
  start({{"PVR_FAKE_CODEX_IGNORE_HUP", "1"}, {"PVR_FAKE_CODEX_GRANDCHILD", "1"}});
  const std::string agent = create("stubborn");
  const std::string task = start_task("trap '' HUP; sleep " + mark + " & echo started; exit 0");
  ASSERT_TRUE(client_->wait_terminal_text(task, "started")) << client_->stderr_text();
  ASSERT_TRUE(client_->wait_terminal_text(agent, "argv: "));
  // "started" may come before the background shell has become `sleep`.
  ASSERT_TRUE(eventually([&] { return count_processes_with_arg(mark) == 1; }));
  ASSERT_GE(count_processes_with_arg(project_.string()), 1);

  EXPECT_EQ(client_->finish(), 0);
  EXPECT_TRUE(eventually([&] { return count_processes_with_arg(mark) == 0; }, 5s));
  EXPECT_TRUE(eventually([&] { return count_processes_with_arg(project_.string()) == 0; }, 5s));
}

TEST_F(Reliability, InputToAnAgentThatCrashedInRawModeNeverHangsTheCommandLoop) {
  start({{"PVR_FAKE_CODEX_QUIET", "1"}, {"PVR_FAKE_CODEX_EXIT", "1"}});
  const std::string id = create("crashed");
  ASSERT_FALSE(id.empty());
  // Let the agent set raw mode and exit.
  EXPECT_TRUE(eventually([&] { return count_processes_with_arg(project_.string()) == 0; }));

  const std::string big(20000, 'k');
  for (int i = 0; i < 3; ++i) {
    auto reply = client_->request("send_terminal_input", {{"internalId", id}, {"data", big}}, 5s);
    ASSERT_TRUE(reply) << "send_terminal_input hung";
  }
  // Once the terminal has taken nothing for 2 s, input is refused, and every other command
  // still answers.
  Json answer;
  EXPECT_TRUE(eventually(
      [&] {
        auto reply =
            client_->request("send_terminal_input", {{"internalId", id}, {"data", big}}, 5s);
        if (!reply) return false;
        answer = (*reply)["result"];
        return answer["ok"] == false;
      },
      8s));
  EXPECT_EQ(answer.dump(), R"({"ok":false,"error":"Program has ended"})");
  EXPECT_EQ(client_->call("load_sessions", {}, 5s)["sessions"].size(), 1u);
  EXPECT_EQ(client_->finish(), 0);
}

// A reader slow to take the output makes the backend's output reader wait with a chunk it has
// already put in the log; a log read meanwhile must not be followed by that chunk again, or the
// page that shows the log and then the live output shows those lines twice.
TEST_F(Reliability, ALogReadWhileOutputIsHeldBackIsNotFollowedByWhatItHolds) {
  start();
  const std::string task = start_task("seq 1 5000000");
  ASSERT_FALSE(task.empty());
  ASSERT_TRUE(client_->wait_terminal_text(task, "\r\n"));
  client_->pause_reading(true);
  // The log stops growing once the backend holds as much output as it will queue.
  const fs::path log_file = data_ / "dev.pavora.app" / "logs" / ("terminal-" + task + ".log");
  std::uintmax_t size = 0;
  int still = 0;
  ASSERT_TRUE(eventually(
      [&] {
        std::error_code ec;
        const auto now = fs::file_size(log_file, ec);
        still = !ec && now == size ? still + 1 : 0;
        size = ec ? 0 : now;
        return still >= 10;
      },
      20s));
  client_->send_line(R"({"id":"log","cmd":"get_session_log","args":{"internalId":")" + task +
                     R"("}})");
  std::this_thread::sleep_for(300ms);
  client_->pause_reading(false);
  auto reply = client_->wait_reply("log");
  ASSERT_TRUE(reply && reply->contains("result")) << client_->stderr_text();
  const std::string log = (*reply)["result"]["data"];

  // The output after the answer, and the numbers where the log ends and it begins.
  std::string after;
  ASSERT_TRUE(eventually([&] {
    after.clear();
    bool past = false;
    for (const auto& line : client_->lines()) {
      if (!past) {
        past = line.is_object() && line.value("id", Json()) == "log";
      } else if (line.value("event", "") == "terminal-data" &&
                 line["payload"]["internalId"] == task) {
        after += line["payload"]["data"].get<std::string>();
      }
    }
    return after.size() >= 200;
  }));
  const std::string tail = log.substr(log.size() - std::min<std::size_t>(log.size(), 200));
  const std::string seam = tail + "|" + after.substr(0, 200);
  std::vector<long> numbers;
  std::istringstream pieces(tail + after.substr(0, 200));
  for (std::string piece; std::getline(pieces, piece, '\n');) {
    if (!piece.empty() && piece.back() == '\r') piece.pop_back();
    numbers.push_back(piece.empty() ? -1 : std::atol(piece.c_str()));
  }
  ASSERT_GE(numbers.size(), 3u) << seam;
  // The first and last pieces may be cut.
  for (std::size_t i = 2; i + 1 < numbers.size(); ++i) {
    EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << seam;
  }
  EXPECT_EQ(client_->finish(), 0);
}

// Every command logs (here a debug and a warning line each), and the console is a pipe whose
// reader stopped: once the pipe is full, a line written to it would never return.
TEST_F(Reliability, AConsoleNobodyReadsNeverHoldsTheCommandsOrTheEnd) {
  auto o = options();
  o.stalled_stderr = true;
  client_ = std::make_unique<StdioClient>(o);
  constexpr int kCommands = 2000;  // several times what the pipe holds
  for (int i = 0; i < kCommands; ++i) {
    std::optional<Json> reply =
        client_->request("send_terminal_input", {{"internalId", "local-404"}, {"data", "x"}});
    ASSERT_TRUE(reply.has_value()) << "no answer to command " << i;
    ASSERT_EQ(reply->at("result").value("error", ""), "PTY missing");
  }
  EXPECT_EQ(client_->finish(20s), 0);
  // The log file has every line, whatever the console took.
  const std::string text = file_text(data_ / "dev.pavora.app" / "logs" / "pvr-shell.log.log");
  std::size_t missing = 0;
  for (std::size_t at = 0;
       (at = text.find("PTY missing for input session=local-404", at)) != std::string::npos; ++at) {
    ++missing;
  }
  EXPECT_EQ(missing, static_cast<std::size_t>(kCommands));
}

}  // namespace
}  // namespace pavora::testing
