// Following an agent's transcript through `pavora --stdio`: the stand-in agent, and rollout files
// the test writes into a scratch session store where the agent would.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "shell/stdio_client.hpp"

namespace pavora::testing {
namespace {
namespace fs = std::filesystem;

constexpr const char* kThread = "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b";

// Each test gets a scratch folder with a project, an agent store and a data folder, and drives a
// backend process through client_. Tests write transcript lines straight into the store and then
// wait for the events that the backend sends, using mark() to leave out earlier ones.
class TranscriptFollow : public ::testing::Test {
 protected:
  TranscriptFollow() { fs::create_directories(project_); }

  // Kept out of the constructor so that a test can put files in the data folder before the backend
  // starts.
  void start() {
    StdioClient::Options options;
    options.data_home = dir_.path() / "data";
    const char* path = std::getenv("PATH");
    options.env = {
        {"PATH", std::string(PAVORA_FIXTURES_DIR) + "/bin:" + (path ? path : "/usr/bin:/bin")},
        {"CODEX_HOME", codex_home_.string()},
        {"PVR_FAKE_CODEX_ID", "none"},
        {"PVR_FAKE_CODEX_RECORD", record_.string()},
        {"PVR_AUTO_CREATE", "\x01"},
    };
    client_ = std::make_unique<StdioClient>(options);
  }

  Json payload(const std::optional<std::string>& codex_id = std::nullopt) const {
    Json p{{"label", "s"},
           {"working_dir", project_.string()},
           {"mode", "normal"},
           {"auto_bootstrap", false},
           {"search_enabled", false}};
    // Without an id the key is left out altogether, which asks for a new thread and not for
    // resuming one.
    if (codex_id) p["codex_id"] = *codex_id;
    return p;
  }

  // A rollout as the agent writes it: first line the session_meta, in a day folder.
  fs::path write_rollout(const std::string& thread, const std::string& day = "2026/01/01") {
    const fs::path folder = codex_home_ / "sessions" / day;
    fs::create_directories(folder);
    const fs::path file = folder / ("rollout-2026-01-01T00-00-00-" + thread + ".jsonl");
    Json meta{{"type", "session_meta"},
              {"payload",
               {{"id", thread}, {"timestamp", "2026-01-01T00:00:00.000Z"}, {"cwd", project_}}}};
    std::ofstream(file, std::ios::binary) << meta.dump() << "\n";
    return file;
  }
  static void append(const fs::path& file, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text has reached the file
    // when this returns.
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
  }
  static std::string answer(const std::string& text) { return transcript_answer_line(text); }

  // The thread's rollout should exist already, as the tests write it first. A failure is only
  // recorded here, because ASSERT macros need a function that returns void.
  std::string create_resumed(const std::string& thread) {
    Json r = client_->call("start_new_session", {{"payload", payload(thread)}});
    EXPECT_EQ(r["ok"], true) << r;
    return r.value("internal_id", "");
  }
  std::vector<Json> notices(const std::string& id, std::size_t since) const {
    std::vector<Json> out;
    for (auto& e : client_->events("agent-transcript", since)) {
      if (e["payload"]["internalId"] == id) out.push_back(e["payload"]);
    }
    return out;
  }
  std::optional<Json> wait_run_request(const std::string& command, std::size_t since,
                                       Millis timeout = 10s) {
    return client_->wait_event(
        [&](const Json& e) {
          return e["event"] == "agent-run-request" && e["payload"]["command"] == command;
        },
        since, timeout);
  }
  // Reads the arguments from the record's lines, which hold "arg", a second field and the value,
  // separated by tabs. The search starts at 4, just past the first tab, so "arg", "0", "-C" gives
  // "-C". A record that does not exist gives an empty list, which is how a test sees that no agent
  // ran.
  std::vector<std::string> agent_args() const {
    std::vector<std::string> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("arg\t")) out.push_back(line.substr(line.find('\t', 4) + 1));
    }
    return out;
  }
  // VmHWM is the highest resident size the process has reached, in KiB, so it does not miss a peak
  // between two readings. stol skips the blanks after the label and stops before the unit. The
  // result is -1 if the line is not found.
  static long peak_resident_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
  }

  // Members are built in this order and destroyed in reverse: the paths below need dir_ first, and
  // client_ goes before the folder its backend uses.
  TempDir dir_;
  fs::path project_ = dir_.path() / "project";
  fs::path codex_home_ = dir_.path() / "codex-home";
  fs::path record_ = dir_.path() / "agent-record";
  std::unique_ptr<StdioClient> client_;
};

TEST_F(TranscriptFollow, AfterEveryKindOfRestartThePageHearsOnlyTheCurrentFollower) {
  start();
  const fs::path file = write_rollout(kThread);
  const std::string id = create_resumed(kThread);
  ASSERT_TRUE(client_->wait_event("agent-transcript")) << client_->stderr_text();
  struct Case {
    const char* cmd;
    Json args;
    bool end_agent_first;
  };
  // The cases run in order on one session, so each restart replaces the follower left by the case
  // before. The last one needs an agent that has already ended.
  const Case cases[] = {
      {"restart_session", {{"internalId", id}}, false},
      {"resume_session", {{"internalId", id}}, false},
      {"change_session_mode", {{"internalId", id}, {"mode", "normal"}}, false},
      {"change_session_search", {{"internalId", id}, {"searchEnabled", false}}, false},
      {"change_session_working_dir", {{"internalId", id}, {"workingDir", project_}}, false},
      {"ensure_session_running", {{"internalId", id}}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (c.end_agent_first) {
      // Marked before the quit is sent, so the exit cannot slip by before the wait begins.
      const auto before_quit = client_->mark();
      client_->call("send_terminal_input", {{"internalId", id}, {"data", "/quit\r"}});
      ASSERT_TRUE(client_->wait_event(
          [&](const Json& e) {
            return e["event"] == "session-status" && e["payload"]["status"] == "exited";
          },
          before_quit));
    }
    // From here on only the new follower may report that it is following, as earlier notices lie
    // before the mark.
    const auto since = client_->mark();
    EXPECT_EQ(client_->call(c.cmd, c.args)["ok"], true) << c.cmd;
    ASSERT_TRUE(client_->wait_event(
        [&](const Json& e) {
          return e["event"] == "agent-transcript" && e["payload"]["following"] == true;
        },
        since))
        << c.cmd;
    // The number makes each command different, so a line of an earlier case that is read again
    // cannot pass for this one.
    const std::string command = "echo case-" + std::to_string(n++);
    append(file, answer("[PVR_RUN] " + command));
    ASSERT_TRUE(wait_run_request(command, since)) << c.cmd;
    // The old follower has noticed its agent's end by now (it looks every 200 ms).
    std::this_thread::sleep_for(600ms);
    const auto heard = notices(id, since);
    ASSERT_FALSE(heard.empty()) << c.cmd;
    // A late notice from the old follower would come last and tell the page that following had
    // stopped.
    EXPECT_EQ(heard.back()["following"], true) << c.cmd << ": " << Json(heard).dump();
    // Two followers on the same file would each report the appended line, giving two requests.
    EXPECT_EQ(client_->events("agent-run-request", since).size(), 1u) << c.cmd;
  }
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(TranscriptFollow, OnlyUuidThreadIdsAreTakenAndAFailedStartIsAFailure) {
  // A stored record whose id is not one: resuming it would hand the agent an option.
  const fs::path data = dir_.path() / "data" / "dev.pavora.app";
  fs::create_directories(data);
  const std::string flag = "--dangerously-bypass-approvals-and-sandbox";
  Json stored = Json::array({Json{{"internal_id", "local-1"},
                                  {"codex_id", flag},
                                  {"label", "stored"},
                                  {"created_at", "2026-01-01T00:00:00+00:00"},
                                  {"last_used_at", "2026-01-01T00:00:00+00:00"},
                                  {"working_dir", project_},
                                  {"mode", "normal"},
                                  {"auto_bootstrap", false},
                                  {"search_enabled", false}}});
  // Must be on disk before start(), and it is: the temporary stream closes at the end of this
  // statement.
  std::ofstream(data / "sessions.json") << stored.dump();
  start();
  // The bad id does not keep the record from loading; it is refused only when the session is to be
  // started.
  ASSERT_EQ(client_->call("load_sessions")["sessions"].size(), 1u);

  const std::string invalid =
      "The Codex id must be a UUID such as "
      "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b.";
  struct Case {
    const char* what;
    std::string cmd;
    Json args;
    std::string answer;
  };
  // The first three rows must not create a session, the other three must not resume the stored
  // one. Answers are compared as text, so the order of keys counts as well.
  const Case cases[] = {
      {"a new session with an option for an id",
       "start_new_session",
       {{"payload", payload(flag)}},
       Json{{"ok", false}, {"internal_id", nullptr}, {"error", invalid}}.dump()},
      {"a new session with a 200 KB id",
       "start_new_session",
       {{"payload", payload(std::string(200000, 'a'))}},
       Json{{"ok", false}, {"internal_id", nullptr}, {"error", invalid}}.dump()},
      {"a UUID with more after it",
       "start_new_session",
       {{"payload", payload(std::string(kThread) + "x")}},
       Json{{"ok", false}, {"internal_id", nullptr}, {"error", invalid}}.dump()},
      {"restarting the stored record",
       "restart_session",
       {{"internalId", "local-1"}},
       Json{{"ok", false}, {"error", "Cannot resume: " + invalid}}.dump()},
      {"resuming the stored record",
       "resume_session",
       {{"internalId", "local-1"}},
       Json{{"ok", false}, {"error", "Cannot resume: " + invalid}}.dump()},
      {"ensuring the stored record runs",
       "ensure_session_running",
       {{"internalId", "local-1"}},
       Json{{"attached", false},
            {"error", "Cannot resume: " + invalid},
            {"ok", false},
            {"startFailed", true}}
           .dump()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_->call(c.cmd, c.args).dump(), c.answer) << c.what;
  }
  EXPECT_EQ(client_->call("load_sessions")["sessions"].size(), 1u) << "nothing was created";
  EXPECT_TRUE(agent_args().empty()) << "no agent was started";

  // The upper-case form is a UUID too; a thread whose first line names an option is nobody's.
  const std::string upper = "0199A1B2-C3D4-7E8F-9A0B-1C2D3E4F5A6B";
  EXPECT_EQ(client_->call("start_new_session", {{"payload", payload(upper)}})["ok"], true);
  Json fresh = client_->call("start_new_session", {{"payload", payload()}});
  ASSERT_EQ(fresh["ok"], true);
  // Gives events caused by the two starts time to arrive before the mark, since any
  // sessions-updated after it fails the test.
  std::this_thread::sleep_for(300ms);
  const auto since = client_->mark();
  // Builds today's folder in local time. tm_year counts from 1900 and tm_mon from 0, so 126, 2 and
  // 5 become "2026/03/05".
  const fs::path day = [] {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char name[32];
    std::snprintf(name, sizeof name, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    return fs::path(name);
  }();
  const fs::path folder = codex_home_ / "sessions" / day;
  fs::create_directories(folder);
  // The folder and cwd match the fresh session and the time is later than its start, which leaves
  // the id as the reason to pass this rollout over.
  Json meta{{"type", "session_meta"},
            {"payload", {{"id", flag}, {"timestamp", "2099-01-01T00:00:00Z"}, {"cwd", project_}}}};
  std::ofstream(folder / ("rollout-2099-01-01T00-00-00-" + flag + ".jsonl")) << meta.dump() << "\n";
  // Nothing is expected to happen, so there is no event to wait for, only a fixed time in which a
  // wrong match could show.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(client_->events("sessions-updated", since).empty());
  const Json listed = client_->call("load_sessions")["sessions"];
  for (const auto& s : listed) {
    if (s["internal_id"] == fresh["internal_id"]) {
      EXPECT_TRUE(s["codex_id"].is_null()) << s;
    }
  }
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(TranscriptFollow, MillionsOfLineEndsAreReadWithBoundedMemory) {
  start();
  const fs::path file = write_rollout(kThread);
  const std::string id = create_resumed(kThread);
  ASSERT_TRUE(client_->wait_event("agent-transcript")) << client_->stderr_text();
  // Taken once the follower is running, so the cost of starting up is not counted as growth.
  const long before = peak_resident_kib(client_->pid());
  ASSERT_GT(before, 0);
  const auto since = client_->mark();
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    // One block is 1 MiB of line ends, and sixteen make 16,777,216 empty lines.
    const std::string block(1 << 20, '\n');
    for (int i = 0; i < 16; ++i) out << block;
    // Written after the flood, so its run request shows that the reader got through all the empty
    // lines.
    out << answer("[PVR_RUN] after the flood");
  }
  ASSERT_TRUE(wait_run_request("after the flood", since, 60s));
  const long grown = peak_resident_kib(client_->pid()) - before;
  // 64 MiB over 16 Mi lines is 4 bytes a line, so keeping even a small object for each line would
  // go over the limit.
  EXPECT_LT(grown, 64 * 1024) << "KiB more at the peak while reading 16 Mi lines";
  EXPECT_EQ(client_->finish(), 0);
}

}  // namespace
}  // namespace pavora::testing
