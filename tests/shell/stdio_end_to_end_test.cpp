// The backend end to end through `pavora --stdio` against the stand-in agent: the session
// commands, and with them the transport, the start-up step and the project config.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "shell/stdio_client.hpp"

namespace pavora::testing {
namespace {
namespace fs = std::filesystem;

// Gives each test its own temporary data folder and two project folders, but no backend until
// start() is called. Tests send commands through client_, take a mark before an action and look
// only at the events after it. The data folder outlives a client, so a test can end one backend,
// start another and see what was stored.
class StdioEndToEnd : public ::testing::Test {
 protected:
  // Sessions use these as working directories, so they exist before a backend does. The data
  // folder is left to the client, which lets a test put a stored list there first.
  StdioEndToEnd() {
    fs::create_directories(project_);
    fs::create_directories(other_);
  }

  void start(std::vector<std::pair<std::string, std::string>> env = {}) {
    StdioClient::Options options;
    options.data_home = data_;
    const char* path = std::getenv("PATH");
    // The fixtures' bin folder comes first, so a program there is found ahead of an installed one
    // with the same name.
    options.env = {
        {"PATH", std::string(PAVORA_FIXTURES_DIR) + "/bin:" + (path ? path : "/usr/bin:/bin")},
        // The stand-in prints its id unasked soon after start, so capture need not wait for
        // the status poller.
        {"PVR_FAKE_CODEX_ID", kAgentId},
        {"PVR_FAKE_CODEX_ID_AFTER", "0.3"},
        {"PVR_AUTO_CREATE", "\x01"},
        {"PVR_AUTO_CREATE_DIR", "\x01"},
        // The developer's own login shell would add its folders to every agent's PATH.
        {"SHELL", "\x01"},
        {"PAVORA_CODEX", "\x01"},
    };
    // Appended after the defaults, and the client lets the last pair win: a test passing
    // PVR_AUTO_CREATE as "1" overrides the unset above.
    for (auto& kv : env) options.env.push_back(std::move(kv));
    // The new client is built before the assignment destroys the old one, so a test that starts
    // twice must end the first backend beforehand or two would share the data folder.
    client_ = std::make_unique<StdioClient>(options);
  }

  fs::path store() const { return data_ / "dev.pavora.app" / "sessions.json"; }
  // The stored list (written off the command's thread: callers wait for the state they expect).
  Json stored_list() const {
    // The file may be missing or incomplete while a test polls. Parsing without exceptions and
    // answering [null] lets stored_list()[0]["mode"] give null, so the poll goes on instead of
    // failing.
    Json list = Json::parse(file_text(store()), nullptr, false);
    return list.is_array() ? list : Json::array({nullptr});
  }

  // Normal mode without search gives the shortest argument line, just -C and the folder. A test
  // that adds codex_id gets the resume form instead.
  Json payload(const std::string& label) const {
    return Json{{"label", label},
                {"working_dir", project_.string()},
                {"mode", "normal"},
                {"auto_bootstrap", true},
                {"search_enabled", false}};
  }

  // Creates a session and waits until its agent has printed its arguments.
  std::string create(const Json& p) {
    // Taken before the call, as the agent's first output can arrive ahead of the reply.
    auto since = client_->mark();
    Json r = client_->call("start_new_session", {{"payload", p}});
    EXPECT_EQ(r["ok"], true);
    std::string id = r["internal_id"].get<std::string>();
    EXPECT_TRUE(client_->wait_terminal_text(id, "argv: ", since)) << client_->stderr_text();
    return id;
  }

  // Waits for the sessions-updated that shows the session's agent id.
  void wait_captured(const std::string& id) {
    // Searched from the first event, because the id may have been captured before this helper was
    // called.
    auto event = client_->wait_event([&](const Json& e) {
      if (e["event"] != "sessions-updated") return false;
      for (const auto& s : e["payload"]["sessions"]) {
        if (s["internal_id"] == id && s["codex_id"] == kAgentId) return true;
      }
      return false;
    });
    ASSERT_TRUE(event.has_value()) << client_->stderr_text();
  }

  // Asks the backend rather than the file, so the answer does not depend on the delayed write.
  // Null when the id is not listed.
  Json record(const std::string& id) {
    Json listed = client_->call("load_sessions");
    for (const auto& s : listed["sessions"]) {
      if (s["internal_id"] == id) return s;
    }
    return nullptr;
  }

  // Runs a command that starts an agent and returns that agent's argument line.
  std::string restart_via(const std::string& cmd, const Json& args, const std::string& id) {
    // Needs a mark from before the command, then finds the last terminal-reset after it. With
    // since = 4 and the reset at event 7, reset_at moves from 4 to 7 and stops, as no reset
    // follows from 8 on.
    auto since = client_->mark();
    Json r = client_->call(cmd, args);
    EXPECT_EQ(r["ok"], true) << cmd << " " << r.dump();
    EXPECT_TRUE(client_->wait_event(
        [&](const Json& e) {
          return e["event"] == "terminal-reset" && e["payload"]["internalId"] == id;
        },
        since))
        << cmd;
    // Late output of the agent that was stopped may still arrive before the reset: read only
    // what follows the reset.
    std::size_t reset_at = since;
    while (!client_->events("terminal-reset", reset_at + 1).empty()) ++reset_at;
    // Waits for the text that follows the argument line, so that line is complete when it is cut
    // out below.
    EXPECT_TRUE(client_->wait_terminal_text(id, "cwd: ", reset_at)) << cmd;
    std::string text = client_->terminal_text(id, reset_at);
    auto start = text.find("argv: ");
    if (start == std::string::npos) return "no argument line in: " + text;
    // Cuts at the carriage return: "argv: -C /tmp/p\r\ncwd: ..." gives "argv: -C /tmp/p".
    return text.substr(start, text.find('\r', start) - start);
  }

  // An agent has its working folder as a whole argument after -C. The folder lies in this test's
  // own temporary folder, so agents of other tests are not counted.
  int agents_in(const fs::path& folder) const { return count_processes_with_arg(folder.string()); }

  // The paths below are built from tmp_, so it must be declared first. client_ comes last and is
  // destroyed first, which ends the backend before its folders are removed.
  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  fs::path project_ = tmp_.path() / "project";
  fs::path other_ = tmp_.path() / "other";
  std::unique_ptr<StdioClient> client_;
};

// Follows one new session from the reply through the terminal's reset and first output to the
// captured id and the stored list.
TEST_F(StdioEndToEnd, CreateStartsTheAgentAndLearnsItsId) {
  start();
  auto since = client_->mark();
  Json r = client_->call("start_new_session", {{"payload", payload("first")}});
  ASSERT_TRUE(r.is_object());
  std::string id = r["internal_id"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("local-[0-9]+")));
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(r.dump(), R"({"ok":true,"internal_id":")" + id + R"(","error":null})");

  // The closing \r shows that nothing follows the folder, so no further option was passed.
  ASSERT_TRUE(client_->wait_terminal_text(id, "argv: -C " + project_.string() + "\r", since));
  // The reset comes before any output of the new terminal.
  auto all = client_->events("terminal-reset", since);
  ASSERT_FALSE(all.empty());
  // Goes through the lines in arrival order and stops at this terminal's first output; by then its
  // reset must have been seen.
  bool reset_seen = false;
  for (const auto& line : client_->lines()) {
    if (!line.contains("event") || line["payload"].value("internalId", "") != id) continue;
    if (line["event"] == "terminal-reset") reset_seen = true;
    if (line["event"] == "terminal-data") {
      EXPECT_TRUE(reset_seen);
      break;
    }
  }

  wait_captured(id);
  Json inspected = client_->call("inspect_sessions");
  EXPECT_EQ(inspected.dump(),
            R"({"sessions":[{"codexId":")" + std::string(kAgentId) + R"(","internalId":")" + id +
                R"(","label":"first","pty":{"cols":80,"hasPty":true,"rows":24}}]})");
  // Both sides are read afresh on each try, since the file is written some time after the list
  // changes.
  EXPECT_TRUE(eventually([&] { return stored_list() == Json::array({record(id)}); }));
  EXPECT_EQ(stored_list()[0]["codex_id"], kAgentId);
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(StdioEndToEnd, RestartResumeAndEnsureKeepOneAgent) {
  start();
  Json p = payload("s");
  // With the id given up front, each start below takes the resume form, so one expected argument
  // line serves them all.
  p["codex_id"] = kAgentId;
  auto since = client_->mark();
  std::string id = create(p);
  const std::string resumed_argv =
      "argv: resume " + std::string(kAgentId) + " -C " + project_.string();
  EXPECT_TRUE(client_->wait_terminal_text(id, resumed_argv, since));

  // The agent is already running, so it is only reported as attached; "resumed" is true only when
  // the call had to start one.
  EXPECT_EQ(client_->call("ensure_session_running", {{"internalId", id}}).dump(),
            R"({"attached":true,"ok":true,"resumed":false})");

  EXPECT_EQ(restart_via("restart_session", {{"internalId", id}}, id), resumed_argv);
  // Polled, because the replaced process may take a moment to disappear after the new one has
  // printed its arguments.
  EXPECT_TRUE(eventually([&] { return agents_in(project_) == 1; }));

  // A resume of a live session replaces its agent instead of starting a second one beside it.
  EXPECT_EQ(restart_via("resume_session", {{"internalId", id}}, id), resumed_argv);
  EXPECT_TRUE(eventually([&] { return agents_in(project_) == 1; }));

  since = client_->mark();
  EXPECT_EQ(client_->call("stop_all_sessions").dump(), R"({"ok":true,"error":null})");
  // Stopping removes the terminal but not the session, which is still listed here with null sizes.
  EXPECT_EQ(client_->call("inspect_sessions")["sessions"][0]["pty"].dump(),
            R"({"cols":null,"hasPty":false,"rows":null})");
  EXPECT_TRUE(eventually([&] { return agents_in(project_) == 0; }));
  // The list itself did not change, so stopping announces nothing.
  EXPECT_TRUE(client_->events("sessions-updated", since).empty());
  ASSERT_TRUE(record(id).is_object());

  since = client_->mark();
  EXPECT_EQ(client_->call("ensure_session_running", {{"internalId", id}}).dump(),
            R"({"attached":true,"ok":true,"resumed":true})");
  EXPECT_TRUE(client_->wait_terminal_text(id, resumed_argv, since));
  // This failure comes inside the result, not as an error reply, so call() can be used without
  // recording a test failure.
  EXPECT_EQ(client_->call("ensure_session_running", {{"internalId", "local-1"}}).dump(),
            R"({"attached":false,"error":"Session not found","ok":false})");
  EXPECT_EQ(client_->finish(), 0);
}

// Loading a stored list starts no agent; an agent appears only when a session is ensured or
// resumed.
TEST_F(StdioEndToEnd, StoredSessionsLoadWithoutAgents) {
  // No backend has run yet, so the folder for the stored list has to be made here.
  fs::create_directories(store().parent_path());
  Json with_id = {{"internal_id", "local-100"},
                  {"codex_id", kAgentId},
                  {"label", "a"},
                  {"created_at", "2025-01-31T09:05:07+00:00"},
                  {"last_used_at", "2025-01-31T09:05:07+00:00"},
                  {"working_dir", project_.string()},
                  {"mode", "normal"},
                  {"auto_bootstrap", true},
                  {"search_enabled", true}};
  Json without_id = with_id;
  without_id["internal_id"] = "local-200";
  // The key is left out altogether, not set to null; the loaded session must still report a null
  // codexId.
  without_id.erase("codex_id");
  without_id["search_enabled"] = false;
  // The temporary stream is closed at the end of this statement, so the whole list is on disk
  // before the backend starts.
  std::ofstream(store()) << Json::array({with_id, without_id}).dump();

  // The fresh agents here print no id of their own: the one without an id must stay without.
  start({{"PVR_FAKE_CODEX_ID", "none"}});
  Json inspected = client_->call("inspect_sessions")["sessions"];
  ASSERT_EQ(inspected.size(), 2u);
  EXPECT_EQ(inspected[0]["pty"]["hasPty"], false);
  EXPECT_EQ(inspected[1]["pty"]["hasPty"], false);
  EXPECT_EQ(inspected[1]["codexId"], nullptr);
  EXPECT_EQ(agents_in(project_), 0);

  // Without an id there is no conversation to resume: a fresh one starts with the same settings.
  auto since = client_->mark();
  EXPECT_EQ(client_->call("ensure_session_running", {{"internalId", "local-200"}}).dump(),
            R"({"attached":true,"fresh":true,"ok":true,"resumed":true})");
  EXPECT_TRUE(client_->wait_terminal_text("local-200", "argv: -C " + project_.string(), since));
  // Starting an agent through ensure_session_running leaves the time of last use as it was stored.
  EXPECT_EQ(record("local-200")["last_used_at"], without_id["last_used_at"]);
  // The stored search_enabled of true comes back as --search, between the id and -C.
  EXPECT_EQ(restart_via("resume_session", {{"internalId", "local-100"}}, "local-100"),
            "argv: resume " + std::string(kAgentId) + " --search -C " + project_.string());
  // Without an id to resume the agent starts a new conversation.
  EXPECT_EQ(restart_via("resume_session", {{"internalId", "local-200"}}, "local-200"),
            "argv: -C " + project_.string());
  EXPECT_EQ(client_->finish(), 0);
}

// Each change must show up in the new agent's argument line while the conversation id stays the
// same. Earlier changes must persist: the folder change at the end still carries --search.
TEST_F(StdioEndToEnd, ModeSearchAndFolderChangesRestartTheAgent) {
  start();
  Json p = payload("s");
  p["codex_id"] = kAgentId;
  std::string id = create(p);
  const std::string resume = "argv: resume " + std::string(kAgentId);

  auto since = client_->mark();
  EXPECT_EQ(restart_via("change_session_mode", {{"internalId", id}, {"mode", "dangerous"}}, id),
            resume + " --dangerously-bypass-approvals-and-sandbox -C " + project_.string());
  auto updates = client_->events("sessions-updated", since);
  // One change makes one announcement; the restart adds none of its own.
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["payload"]["sessions"][0]["mode"], "dangerous");
  EXPECT_TRUE(eventually([&] { return stored_list()[0]["mode"] == "dangerous"; }));

  // The same value again still restarts.
  EXPECT_EQ(restart_via("change_session_mode", {{"internalId", id}, {"mode", "dangerous"}}, id),
            resume + " --dangerously-bypass-approvals-and-sandbox -C " + project_.string());
  EXPECT_EQ(restart_via("change_session_mode", {{"internalId", id}, {"mode", "normal"}}, id),
            resume + " -C " + project_.string());
  EXPECT_EQ(restart_via("change_session_search", {{"internalId", id}, {"searchEnabled", true}}, id),
            resume + " --search -C " + project_.string());
  EXPECT_TRUE(eventually([&] { return agents_in(project_) == 1; }));

  EXPECT_EQ(restart_via("change_session_working_dir",
                        {{"internalId", id}, {"workingDir", other_.string()}}, id),
            resume + " --search -C " + other_.string());
  // Both counts are tested in the same try: the old folder's agent must be gone while the new
  // folder's runs.
  EXPECT_TRUE(eventually([&] { return agents_in(project_) == 0 && agents_in(other_) == 1; }));
  EXPECT_EQ(record(id)["working_dir"], other_.string());

  for (const char* cmd :
       {"change_session_mode", "change_session_search", "change_session_working_dir"}) {
    // One set of arguments holds the keys for all three commands. The mode "x" does not matter
    // here, as the answer is about the unknown session.
    Json args = {
        {"internalId", "local-1"}, {"mode", "x"}, {"searchEnabled", true}, {"workingDir", "/x"}};
    EXPECT_EQ(client_->call(cmd, args).dump(), R"({"ok":false,"error":"Session not found"})");
  }
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(StdioEndToEnd, AutoRunTabsSendsTheInstructionOnlyWhenSwitchedOn) {
  start();
  std::string id = create(payload("s"));
  // create() returns at the argument line; this waits further, until the agent has its cursor
  // answer, before the flag is switched on.
  ASSERT_TRUE(client_->wait_terminal_text(id, "cursor answer: yes"));

  auto since = client_->mark();
  EXPECT_EQ(
      client_->call("change_session_auto_run_tabs", {{"internalId", id}, {"enabled", true}}).dump(),
      R"({"ok":true,"error":null})");
  EXPECT_TRUE(client_->wait_terminal_text(id, "[PVR_RUN] echo hello", since));
  auto updates = client_->events("sessions-updated", since);
  // Switching on is announced first, and the sent instruction later in an update of its own.
  ASSERT_GE(updates.size(), 2u);
  // Gives the pair (auto_run_tabs, run_tabs_instructed) of the first session in an update.
  auto flags = [](const Json& update) {
    const Json& s = update["payload"]["sessions"][0];
    return std::make_pair(s["auto_run_tabs"].get<bool>(), s["run_tabs_instructed"].get<bool>());
  };
  EXPECT_EQ(flags(updates[0]), std::make_pair(true, false));
  // The last update is used, not the second, since capturing the agent's id also sends one and may
  // fall in between.
  EXPECT_EQ(flags(updates.back()), std::make_pair(true, true));
  // No reset means the running agent was kept and the instruction went into its existing terminal.
  EXPECT_TRUE(client_->events("terminal-reset", since).empty());

  since = client_->mark();
  client_->call("change_session_auto_run_tabs", {{"internalId", id}, {"enabled", false}});
  updates = client_->events("sessions-updated", since);
  ASSERT_EQ(updates.size(), 1u);
  // Switching off does not clear the mark that the instruction was sent.
  EXPECT_EQ(flags(updates[0]), std::make_pair(false, true));
  EXPECT_TRUE(client_->events("terminal-reset", since).empty());

  // Without a terminal the flag is set and the instruction waits for the next start.
  client_->call("stop_all_sessions");
  since = client_->mark();
  client_->call("change_session_auto_run_tabs", {{"internalId", id}, {"enabled", true}});
  updates = client_->events("sessions-updated", since);
  ASSERT_EQ(updates.size(), 1u);
  // The mark is false again although it was true after switching off, so the instruction counts as
  // not yet sent.
  EXPECT_EQ(flags(updates[0]), std::make_pair(true, false));
  EXPECT_EQ(
      client_->call("change_session_auto_run_tabs", {{"internalId", "local-1"}, {"enabled", true}})
          .dump(),
      R"({"ok":false,"error":"Session not found"})");
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(StdioEndToEnd, RenameAndDelete) {
  start();
  std::string id = create(payload("before"));
  // Kept to show below that a rename leaves the creation time alone.
  std::string created_at = record(id)["created_at"];

  auto since = client_->mark();
  EXPECT_EQ(client_->call("rename_session", {{"internalId", id}, {"label", ""}}).dump(),
            R"({"ok":true,"error":null})");
  // Read without waiting: the event a command sends comes before its reply in the same stream, so
  // it is already in the list.
  auto updates = client_->events("sessions-updated", since);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["payload"]["sessions"][0]["label"], "");
  EXPECT_TRUE(eventually([&] { return stored_list()[0]["label"] == ""; }));
  EXPECT_EQ(record(id)["created_at"], created_at);
  EXPECT_TRUE(client_->events("terminal-reset", since).empty());

  // Arguments that do not decode change nothing.
  since = client_->mark();
  // Uses request(), because call() would record the expected error reply as a test failure.
  auto reply = client_->request("rename_session", {{"internalId", id}, {"label", 5}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["error"],
            "invalid args for command rename_session: key label: expected a string");
  EXPECT_TRUE(client_->events("sessions-updated", since).empty());

  const fs::path log = data_ / "dev.pavora.app" / "logs" / ("terminal-" + id + ".log");
  // Shows that the log exists before the deletion, without which the later check that it is gone
  // would prove nothing.
  EXPECT_TRUE(fs::exists(log));
  since = client_->mark();
  EXPECT_EQ(client_->call("delete_session", {{"internalId", id}}).dump(),
            R"({"ok":true,"error":null})");
  updates = client_->events("sessions-updated", since);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["payload"].dump(), R"({"sessions":[]})");
  // The file is kept with an empty list in it rather than removed.
  EXPECT_TRUE(eventually([&] { return file_text(store()) == "[]"; }));
  EXPECT_TRUE(eventually([&] { return agents_in(project_) == 0; }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(log); }));
  EXPECT_EQ(client_->call("load_sessions").dump(), R"({"sessions":[]})");
  EXPECT_NE(client_->stderr_text().find("delete_session internal_id=" + id + " before=1 after=0"),
            std::string::npos);

  // An id that matches nothing still writes and announces the list.
  since = client_->mark();
  EXPECT_EQ(client_->call("delete_session", {{"internalId", id}}).dump(),
            R"({"ok":true,"error":null})");
  EXPECT_EQ(client_->events("sessions-updated", since).size(), 1u);

  // The deleted id is now unknown to the other commands, though deleting it again succeeded.
  for (const char* cmd : {"resume_session", "restart_session"}) {
    EXPECT_EQ(client_->call(cmd, {{"internalId", id}}).dump(),
              R"({"ok":false,"error":"Session not found"})");
  }
  EXPECT_EQ(client_->call("rename_session", {{"internalId", id}, {"label", "x"}}).dump(),
            R"({"ok":false,"error":"Session not found"})");
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(StdioEndToEnd, AutomaticSessionAtEachStart) {
  // Each start adds one session to those stored: the first run lists 1, the second lists the
  // stored one and a new one, 2 in all.
  for (int run = 1; run <= 2; ++run) {
    start({{"PVR_AUTO_CREATE", "1"}, {"PVR_AUTO_CREATE_DIR", project_.string()}});
    Json sessions = client_->call("inspect_sessions")["sessions"];
    ASSERT_EQ(sessions.size(), static_cast<std::size_t>(run));
    for (const auto& s : sessions) EXPECT_EQ(s["label"], "Auto session");
    // Only the newest session is checked for a terminal; the loaded one comes without an agent.
    EXPECT_EQ(sessions.back()["pty"]["hasPty"], true);
    EXPECT_EQ(client_->finish(), 0);
    client_.reset();
  }
  // The value "yes" does not switch the feature on, so the count stays at the 2 from the runs
  // above.
  start({{"PVR_AUTO_CREATE", "yes"}});
  EXPECT_EQ(client_->call("load_sessions")["sessions"].size(), 2u);
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(StdioEndToEnd, ProjectConfigOverTheTransport) {
  start();
  Json config = Json::parse(R"({"projectName":"p","integrations":{"git":{"enabled":true}}})");
  // Secrets travel beside the config, not in it: they end up in the project's env file, and the
  // config read back below does not contain them.
  EXPECT_EQ(client_
                ->call("update_session_integrations", {{"workingDir", project_.string()},
                                                       {"config", config},
                                                       {"secrets", {{"GIT_TOKEN", "t0ken"}}}})
                .dump(),
            R"({"ok":true,"error":null})");
  EXPECT_EQ(client_->call("load_project_config", {{"workingDir", project_.string()}}).dump(),
            R"({"config":{"integrations":{"git":{"enabled":true}},"projectName":"p"}})");
  // The exact comparison also pins that no newline follows the last entry.
  EXPECT_EQ(file_text(project_ / ".env.codex.local"), "GIT_TOKEN=t0ken");
  // The space makes the name invalid. The error quotes the name but not the value.
  EXPECT_EQ(
      client_
          ->call("update_session_integrations", {{"workingDir", project_.string()},
                                                 {"config", config},
                                                 {"secrets", {{"BAD NAME", "s3cret"}}}})
          .dump(),
      R"({"ok":false,"error":"Secret name \"BAD NAME\" is not a valid environment variable name"})");
  EXPECT_EQ(client_->finish(), 0);
  // Read after the backend has exited, so nothing more can be added. Neither the accepted nor the
  // refused secret value may appear.
  std::string logs = client_->stderr_text();
  EXPECT_EQ(logs.find("t0ken"), std::string::npos);
  EXPECT_EQ(logs.find("s3cret"), std::string::npos);
}

// The transport may slow the agent down but never drops or reorders its output: what arrived as
// events is exactly what the engine logged.
TEST_F(StdioEndToEnd, TerminalOutputArrivesWholeAndInOrder) {
  start({{"PVR_FAKE_CODEX_FLOOD", "2000000"}, {"PVR_FAKE_CODEX_QUIET", "1"}});
  Json r = client_->call("start_new_session", {{"payload", payload("flood")}});
  std::string id = r["internal_id"].get<std::string>();
  // The log is appended before each event goes out, so what has arrived is always a prefix of
  // the log, and the log read at any moment is a prefix of what will have arrived.
  ASSERT_TRUE(eventually([&] { return client_->terminal_text(id).size() >= 2000000; }, 60s));
  // Must be taken before the log is read. If 2000100 bytes have arrived and the log then holds
  // 2008292, the first 2000100 are compared now and all 2008292 once the rest has come.
  std::string received = client_->terminal_text(id);
  std::string logged = client_->call("get_session_log", {{"internalId", id}})["data"];
  ASSERT_GE(logged.size(), received.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of millions of
  // bytes.
  EXPECT_TRUE(logged.compare(0, received.size(), received) == 0);
  // Output may still be growing, so this waits for at least the logged length and compares just
  // that much.
  ASSERT_TRUE(eventually([&] { return client_->terminal_text(id).size() >= logged.size(); }));
  EXPECT_TRUE(client_->terminal_text(id).compare(0, logged.size(), logged) == 0);
  EXPECT_EQ(client_->finish(), 0);
}

// Covers both ways to end: the first backend gets quit_app, the second has its input closed by
// finish().
TEST_F(StdioEndToEnd, EndsOnQuitOrEndOfInputWithOnlyProtocolOnStdout) {
  start();
  create(payload("s"));
  auto reply = client_->request("quit_app");
  ASSERT_TRUE(reply.has_value());
  // The id is 2 because create() sent the client's first request. Another call before this one
  // would shift it.
  EXPECT_EQ(reply->dump(), R"({"id":2,"result":{"ok":true,"error":null}})");
  // wait_exit leaves the input open, so the exit can only come from the command.
  EXPECT_EQ(client_->wait_exit(20s), 0);
  // The client keeps a line that is not JSON as a string, so a stray print on standard output
  // fails here.
  for (const auto& line : client_->lines()) {
    EXPECT_TRUE(line.is_object()) << line.dump();
  }
  EXPECT_NE(client_->stderr_text().find("[app_lib][INFO] start_new_session label=s"),
            std::string::npos);

  // Destroyed before the second start, which opens the same error file and empties it; the log
  // check above has to come first.
  client_.reset();
  start();
  // The session outlived the quit, as the new backend loads it from the same data folder.
  EXPECT_EQ(client_->call("load_sessions")["sessions"].size(), 1u);
  EXPECT_EQ(client_->finish(), 0);
}

}  // namespace
}  // namespace pavora::testing
