// The live session status through `pavora --stdio`: the agent's state reports, its own end,
// and what selecting an ended session does.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "shell/stdio_client.hpp"

namespace pavora::testing {
namespace {
namespace fs = std::filesystem;

class SessionStatus : public ::testing::Test {
 protected:
  SessionStatus() { fs::create_directories(project_); }

  void start(const std::string& agent_id = kAgentId) {
    StdioClient::Options options;
    options.data_home = dir_.path() / "data";
    const char* path = std::getenv("PATH");
    options.env = {
        {"PATH", std::string(PAVORA_FIXTURES_DIR) + "/bin:" + (path ? path : "/usr/bin:/bin")},
        {"PVR_FAKE_CODEX_ID", agent_id},
        {"PVR_FAKE_CODEX_ID_AFTER", "0.2"},
        {"PVR_FAKE_CODEX_RECORD", record_.string()},
        {"PVR_AUTO_CREATE", "\x01"},
    };
    client_ = std::make_unique<StdioClient>(options);
  }

  std::string create() {
    Json p{{"label", "s"},
           {"working_dir", project_.string()},
           {"mode", "normal"},
           {"auto_bootstrap", true},
           {"search_enabled", false}};
    auto since = client_->mark();
    Json r = client_->call("start_new_session", {{"payload", p}});
    std::string id = r["internal_id"].get<std::string>();
    EXPECT_TRUE(client_->wait_terminal_text(id, "cursor answer:", since));
    return id;
  }

  void type(const std::string& id, const std::string& line) {
    client_->call("send_terminal_input", {{"internalId", id}, {"data", line + "\r"}});
  }

  // Waits for the status event of `id` saying `status`, after the mark.
  Json wait_status(const std::string& id, const std::string& status, std::size_t since) {
    auto e = client_->wait_event(
        [&](const Json& e) {
          return e["event"] == "session-status" && e["payload"]["internalId"] == id &&
                 e["payload"]["status"] == status;
        },
        since, 10s);
    EXPECT_TRUE(e.has_value()) << "no " << status << "\n" << client_->stderr_text();
    return e ? (*e)["payload"] : Json();
  }

  // The pid of the agent started last, from what the stand-in recorded.
  pid_t last_agent_pid() {
    std::ifstream in(record_);
    std::string line;
    pid_t pid = -1;
    while (std::getline(in, line)) {
      if (line.starts_with("pid\t")) pid = std::stoi(line.substr(line.rfind('\t') + 1));
    }
    return pid;
  }

  TempDir dir_;
  fs::path project_ = dir_.path() / "project";
  fs::path record_ = dir_.path() / "agent-record";
  std::unique_ptr<StdioClient> client_;
};

TEST_F(SessionStatus, ReportsBecomeStatusEventsAndTheStatusesCommandAnswersThem) {
  start();
  auto since = client_->mark();
  std::string id = create();
  Json starting = wait_status(id, "starting", since);
  EXPECT_TRUE(starting["detail"].is_null());
  EXPECT_TRUE(starting["time"].get<std::string>().ends_with("+00:00"));

  since = client_->mark();
  type(id, "/report state=working:app=codex");
  wait_status(id, "working", since);
  type(id, "/report-st state=blocked:app=codex:kind=permission:id=startup/trust");
  Json waiting = wait_status(id, "waiting", since);
  EXPECT_EQ(waiting["detail"].dump(), R"({"id":"startup/trust","kind":"permission"})");
  type(id, "/report state=done:app=codex");
  wait_status(id, "done", since);
  // The reports stay in what the terminal shows.
  EXPECT_NE(client_->terminal_text(id, since).find("\x1b]7501;state=done:app=codex\x07"),
            std::string::npos);

  Json all = client_->call("get_session_statuses");
  ASSERT_EQ(all["statuses"].size(), 1u);
  EXPECT_EQ(all["statuses"][0]["internalId"], id);
  EXPECT_EQ(all["statuses"][0]["status"], "done");

  // Opening the session clears "done"; acknowledging anything else changes nothing.
  since = client_->mark();
  EXPECT_EQ(client_->call("acknowledge_session_status", {{"internalId", id}})["ok"], true);
  wait_status(id, "idle", since);
  since = client_->mark();
  client_->call("acknowledge_session_status", {{"internalId", id}});
  client_->call("acknowledge_session_status", {{"internalId", "local-1"}});
  EXPECT_EQ(client_->call("get_session_statuses")["statuses"][0]["status"], "idle");
  EXPECT_TRUE(client_->events("session-status", since).empty());

  // We stopped it: "stopped", not "exited".
  since = client_->mark();
  client_->call("stop_all_sessions");
  wait_status(id, "stopped", since);
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(SessionStatus, AnAgentThatEndsByItselfIsExitedAndSelectingItStartsItAgain) {
  start();
  auto since = client_->mark();
  std::string id = create();
  // It reports nothing: "running" once the grace has passed.
  wait_status(id, "running", since);
  // Its id is known (it prints it unasked), so it comes back in resume form.
  ASSERT_TRUE(client_->wait_terminal_text(id, std::string("session id: ") + kAgentId, since));
  ASSERT_TRUE(eventually(
      [&] { return !client_->call("load_sessions")["sessions"][0]["codex_id"].is_null(); }));

  since = client_->mark();
  type(id, "/exit 3");
  Json exited = wait_status(id, "exited", since);
  EXPECT_EQ(exited["detail"].dump(), R"({"code":3})");
  // The terminal's entry is still there, but it no longer counts as an attached agent.
  EXPECT_EQ(client_->call("inspect_sessions")["sessions"][0]["pty"]["hasPty"], true);

  since = client_->mark();
  EXPECT_EQ(client_->call("ensure_session_running", {{"internalId", id}}).dump(),
            R"({"attached":true,"ok":true,"resumed":true})");
  EXPECT_TRUE(client_->wait_terminal_text(
      id, "argv: resume " + std::string(kAgentId) + " -C " + project_.string(), since));
  wait_status(id, "starting", since);
  // Now it is alive again and stays attached.
  EXPECT_EQ(client_->call("ensure_session_running", {{"internalId", id}}).dump(),
            R"({"attached":true,"ok":true,"resumed":false})");

  // An end by a signal nobody here sent keeps the signal.
  ASSERT_TRUE(client_->wait_terminal_text(id, "cursor answer:", since));
  since = client_->mark();
  ASSERT_EQ(::kill(last_agent_pid(), SIGTERM), 0);
  Json signalled = wait_status(id, "exited", since);
  EXPECT_EQ(signalled["detail"].dump(), R"({"signal":15})");
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(SessionStatus, AnEndedAgentWithoutIdStartsFresh) {
  start("none");
  auto since = client_->mark();
  std::string id = create();
  type(id, "/exit 0");
  Json exited = wait_status(id, "exited", since);
  EXPECT_EQ(exited["detail"].dump(), R"({"code":0})");

  since = client_->mark();
  EXPECT_EQ(client_->call("ensure_session_running", {{"internalId", id}}).dump(),
            R"({"attached":true,"fresh":true,"ok":true,"resumed":true})");
  EXPECT_TRUE(client_->wait_terminal_text(id, "argv: -C " + project_.string(), since));
  // Deleting forgets the status without announcing the stop.
  client_->call("delete_session", {{"internalId", id}});
  EXPECT_TRUE(client_->call("get_session_statuses")["statuses"].empty());
  EXPECT_EQ(client_->finish(), 0);
}

}  // namespace
}  // namespace pavora::testing
