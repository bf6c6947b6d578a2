// Starting agents the way a new user meets it, end to end through `pavora --stdio`: a missing
// `codex`, the Codex command setting, the login shell's PATH, sessions without an agent id,
// typing into an agent that is not running, the first message and "last used"; and, in process,
// a start that races with the session's deletion.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "engine/child_env.hpp"
#include "engine/engine_test_support.hpp"
#include "shell/session_commands.hpp"
#include "shell/stdio_client.hpp"

namespace pavora::testing {
namespace {
namespace fs = std::filesystem;

const std::string kHint =
    "Install it (npm install -g @openai/codex) or set its location in Settings.";

class AgentStart : public ::testing::Test {
 protected:
  AgentStart() {
    fs::create_directories(project_);
    fs::create_directories(empty_);
  }

  // `path` is the app's PATH; SHELL is unset unless `env` sets it.
  void start(const std::string& path, std::vector<std::pair<std::string, std::string>> env = {}) {
    StdioClient::Options options;
    options.data_home = data_;
    options.env = {
        {"PATH", path},
        {"SHELL", "\x01"},
        {"PAVORA_CODEX", "\x01"},
        {"PVR_FAKE_CODEX_RECORD", record_.string()},
        {"PVR_FAKE_CODEX_ID", "none"},
        {"PVR_AUTO_CREATE", "\x01"},
    };
    // Added after the defaults: tests that pass SHELL or PAVORA_CODEX count on the later pair
    // winning over the one above.
    for (auto& kv : env) options.env.push_back(std::move(kv));
    client_ = std::make_unique<StdioClient>(options);
  }

  std::string fixtures_path() const {
    const char* path = std::getenv("PATH");
    return std::string(PAVORA_FIXTURES_DIR) + "/bin:" + (path ? path : "/usr/bin:/bin");
  }
  static std::string stand_in() { return std::string(PAVORA_FIXTURES_DIR) + "/bin/codex"; }

  Json payload(bool bootstrap = false, const std::string& prompt = "") const {
    Json p = {{"label", "s"},
              {"working_dir", project_.string()},
              {"mode", "normal"},
              {"auto_bootstrap", bootstrap},
              {"search_enabled", false}};
    // The message goes in whatever auto_bootstrap says, so a test can give one with the flag off.
    if (!prompt.empty()) p["bootstrap_prompt"] = prompt;
    return p;
  }

  // A start that fails keeps the record: the answer says so and still names it.
  std::string create(const Json& p, bool starts = true) {
    Json r = client_->call("start_new_session", {{"payload", p}});
    // This does not stop the test, because GoogleTest's fatal checks need a function that returns
    // void. Without an id in the answer the caller gets an empty string.
    EXPECT_EQ(r["ok"], starts) << r.dump();
    return r.value("internal_id", "");
  }

  // Take the mark before the action. Taken later, the event may already have gone by; with an
  // older mark, the event of an earlier start could match.
  std::optional<Json> wait_status(const std::string& id, const std::string& status,
                                  std::size_t since) {
    auto e = client_->wait_event(
        [&](const Json& e) {
          return e["event"] == "session-status" && e["payload"]["internalId"] == id &&
                 e["payload"]["status"] == status;
        },
        since);
    if (!e) return std::nullopt;
    return (*e)["payload"];
  }

  // The stand-in's record: (event, data) pairs in order, data unescaped only for \x5c and \x20.
  std::vector<std::pair<std::string, std::string>> agent_events() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(file_text(record_));
    std::string line;
    while (std::getline(in, line)) {
      // A line holds the event, a middle field that is skipped, and the data, split by tabs.
      // Without a tab, a is npos and a + 1 wraps to 0, so the second search fails too and the line
      // is passed over.
      auto a = line.find('\t');
      auto b = line.find('\t', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      std::string data = line.substr(b + 1);
      for (std::size_t pos; (pos = data.find("\\x20")) != std::string::npos;) {
        data.replace(pos, 4, " ");
      }
      out.emplace_back(line.substr(0, a), data);
    }
    return out;
  }
  bool agent_saw(const std::string& event, const std::string& data) const {
    for (const auto& [e, d] : agent_events()) {
      if (e == event && d == data) return true;
    }
    return false;
  }

  // The order of these members matters. The paths are built from tmp_, so it comes first; client_
  // comes last, so it is destroyed before the folder object is.
  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  fs::path project_ = tmp_.path() / "project";
  fs::path empty_ = tmp_.path() / "empty";
  fs::path record_ = tmp_.path() / "agent-record";
  std::unique_ptr<StdioClient> client_;
};

TEST_F(AgentStart, MissingCodexIsShownAsExitedWithWhereItWasLookedForThenStartsOnceSet) {
  // Adds the default folders to an empty one, as the app will. If a codex turns up there, the
  // failure tested here cannot happen on this machine.
  const std::string path = engine::compute_child_path(empty_.c_str());
  if (engine::resolve_program("codex", path)) {
    GTEST_SKIP() << "a real codex is installed in a default folder: " << path;
  }
  start(empty_.string());
  const std::string message = "Codex was not found. Pavora looked in: " + empty_.string() +
                              ", /opt/homebrew/bin, /usr/local/bin, /usr/bin, /bin, /usr/sbin, "
                              "/sbin. " +
                              kHint;

  auto since = client_->mark();
  std::string id = create(payload(), false);
  auto status = wait_status(id, "exited", since);
  ASSERT_TRUE(status) << client_->stderr_text();
  EXPECT_EQ((*status)["detail"], Json({{"error", message}}));
  EXPECT_TRUE(client_->events("terminal-reset", since).empty());

  // Keys typed meanwhile are refused, never kept for the next agent.
  EXPECT_EQ(
      client_->call("send_terminal_input", {{"internalId", id}, {"data", "typed early\r"}}).dump(),
      R"({"ok":false,"error":"PTY missing"})");
  // Asking again tries the start again and fails the same way. Comparing dumped text checks the
  // order of the keys along with their values.
  EXPECT_EQ(
      client_->call("ensure_session_running", {{"internalId", id}}).dump(),
      Json({{"attached", false}, {"error", message}, {"ok", false}, {"startFailed", true}}).dump());

  // Settings refuse what cannot run and take the stand-in.
  Json refused = client_->call("update_settings", {{"settings", {{"codex_command", "rel/codex"}}}});
  // A relative path with a slash in it is refused, and the answer carries the settings still in
  // force, not those asked for.
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["settings"], Json({{"codex_command", ""}, {"token_prices", Json::object()}}));
  Json saved = client_->call("update_settings", {{"settings", {{"codex_command", stand_in()}}}});
  EXPECT_EQ(saved.dump(),
            Json({{"environment", {{"PAVORA_CODEX", nullptr}}},
                  {"error", nullptr},
                  {"ok", true},
                  {"settings", {{"codex_command", stand_in()}, {"token_prices", Json::object()}}}})
                .dump());
  // The error names the field that is not a number. The refused update must leave the command
  // saved just before, which the next start needs.
  Json prices = client_->call(
      "update_settings",
      {{"settings", {{"token_prices", {{"input", 1}, {"cached_input", 0}, {"output", "x"}}}}}});
  EXPECT_EQ(prices["error"], "token_prices.output must be a number");
  EXPECT_EQ(client_->call("get_settings")["settings"]["codex_command"], stand_in());

  since = client_->mark();
  EXPECT_EQ(client_->call("ensure_session_running", {{"internalId", id}}).dump(),
            R"({"attached":true,"fresh":true,"ok":true,"resumed":true})");
  EXPECT_TRUE(client_->wait_terminal_text(id, "argv: -C " + project_.string(), since));
  EXPECT_TRUE(wait_status(id, "starting", since));
  EXPECT_EQ(client_->finish(), 0);
  // Checked after the app has ended, so that keys which arrived late would be in the record too.
  EXPECT_FALSE(agent_saw("line", "typed early"));
}

// Two working agents are on offer, one in the settings file and one on PATH, so the start fails
// only if PAVORA_CODEX is used first and nothing is tried after it.
TEST_F(AgentStart, PavoraCodexWinsOverTheSetting) {
  fs::create_directories(data_ / "dev.pavora.app");
  std::ofstream(data_ / "dev.pavora.app" / "settings.json")
      << Json({{"codex_command", stand_in()}}).dump();
  const std::string missing = (tmp_.path() / "nowhere" / "codex").string();
  start(fixtures_path(), {{"PAVORA_CODEX", missing}});
  EXPECT_EQ(client_->call("get_settings")["environment"]["PAVORA_CODEX"], missing);
  auto since = client_->mark();
  std::string id = create(payload(), false);
  auto status = wait_status(id, "exited", since);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["detail"]["error"],
            "Codex was not found at " + missing + " (set by PAVORA_CODEX). " + kHint);
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(AgentStart, LoginShellFoldersComeAfterTheDefaultsAndFindTheAgent) {
  // A real bash as the login shell, whose profile puts the agent's folder on PATH.
  const fs::path home = tmp_.path() / "home";
  const fs::path tools = home / "tools";
  fs::create_directories(tools);
  fs::create_symlink(stand_in(), tools / "codex");
  std::ofstream(home / ".bash_profile") << "export PATH=\"$HOME/tools:$PATH\"\n";
  // HOME points bash at the profile above. The PATH given here leaves out the tools folder, so the
  // profile is what brings it in.
  start("/usr/bin:/bin", {{"SHELL", "/bin/bash"}, {"HOME", home.string()}});

  auto since = client_->mark();
  std::string id = create(payload());
  ASSERT_TRUE(client_->wait_terminal_text(id, "argv: -C " + project_.string(), since))
      << client_->stderr_text();
  std::string agent_path;
  for (const auto& [event, data] : agent_events()) {
    if (event == "path") agent_path = data;
  }
  // The order is the app's own PATH, the default folders, then what the login shell adds. The
  // profile puts tools first, yet here it must come after this prefix.
  const std::string rule = "/usr/bin:/bin:" + std::string(engine::kDefaultSearchPath);
  EXPECT_TRUE(agent_path.starts_with(rule + ":")) << agent_path;
  // Searching from rule.size() leaves out the prefix, and the leading colon makes the match start
  // at a new entry.
  EXPECT_NE(agent_path.find(":" + tools.string(), rule.size()), std::string::npos) << agent_path;
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(AgentStart, ALoginShellThatHangsIsStoppedAndChangesNothing) {
  const fs::path shell = tmp_.path() / "slow-shell";
  // With exec the sleep takes the shell's place, so there is one process to stop, and its unusual
  // argument lets the test count it.
  std::ofstream(shell) << "#!/bin/sh\nexec sleep 31.25\n";
  fs::permissions(shell, fs::perms::owner_all);
  start(fixtures_path(), {{"SHELL", shell.string()}});
  auto since = client_->mark();
  std::string id = create(payload());
  EXPECT_TRUE(client_->wait_terminal_text(id, "argv: ", since));
  // 15 s is less than the sleep itself lasts, so the process has to be stopped for the count to
  // reach 0 in time.
  EXPECT_TRUE(eventually([&] { return count_processes_with_arg("31.25") == 0; }, 15s));
  EXPECT_TRUE(eventually(
      [&] { return client_->stderr_text().find("took longer than 5 s") != std::string::npos; }));
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(AgentStart, AnEndedAgentRefusesInputAndTheNextStartGetsNoneOfIt) {
  start(fixtures_path());
  auto since = client_->mark();
  std::string id = create(payload());
  // Waiting for the agent's output keeps the keys below from being sent before it is up.
  ASSERT_TRUE(client_->wait_terminal_text(id, "cursor answer", since));
  client_->call("send_terminal_input", {{"internalId", id}, {"data", "/exit 3\r"}});
  ASSERT_TRUE(wait_status(id, "exited", since));
  // The error differs from "PTY missing", which a session gets when its agent could not be
  // started: here there was a program, and it has ended.
  EXPECT_EQ(
      client_->call("send_terminal_input", {{"internalId", id}, {"data", "lost words\r"}}).dump(),
      R"({"ok":false,"error":"Program has ended"})");
  since = client_->mark();
  EXPECT_EQ(client_->call("ensure_session_running", {{"internalId", id}})["resumed"], true);
  ASSERT_TRUE(client_->wait_terminal_text(id, "cursor answer", since));
  EXPECT_EQ(client_->finish(), 0);
  EXPECT_FALSE(agent_saw("line", "lost\\x20words"));
  EXPECT_FALSE(agent_saw("line", "lost words"));
}

// An agent that ended while a program it started (a dev server, say) still holds its terminal:
// starting the session again stops that old terminal, or its process outlives even the app.
TEST_F(AgentStart, StartingAnEndedAgentAgainStopsWhatStillHeldItsTerminal) {
  // With this set, the agent has a helper that also carries the project folder in its arguments,
  // so the pair counts as 2.
  start(fixtures_path(), {{"PVR_FAKE_CODEX_GRANDCHILD", "1"}});
  auto since = client_->mark();
  std::string id = create(payload());
  ASSERT_TRUE(client_->wait_terminal_text(id, "cursor answer", since));
  ASSERT_TRUE(eventually([&] { return count_processes_with_arg(project_.string()) == 2; }));
  client_->call("send_terminal_input", {{"internalId", id}, {"data", "/exit 0\r"}});
  ASSERT_TRUE(wait_status(id, "exited", since));
  ASSERT_EQ(count_processes_with_arg(project_.string()), 1);  // the old agent's helper

  // The old helper is still alive here. If the restart left it running, the count below would stay
  // at 3: the old helper, the new agent and the new helper.
  since = client_->mark();
  EXPECT_EQ(client_->call("ensure_session_running", {{"internalId", id}})["resumed"], true);
  ASSERT_TRUE(client_->wait_terminal_text(id, "cursor answer", since));
  // The new agent and its helper only.
  EXPECT_TRUE(eventually([&] { return count_processes_with_arg(project_.string()) == 2; }, 5s));
  EXPECT_EQ(client_->finish(), 0);
  EXPECT_TRUE(eventually([&] { return count_processes_with_arg(project_.string()) == 0; }, 5s));
}

TEST_F(AgentStart, FirstMessageWaitsForTheTrustAnswerAndGoesOnlyWhenTicked) {
  start(fixtures_path(), {{"PVR_FAKE_CODEX_REPORTS", "1"}, {"PVR_FAKE_CODEX_BLOCKED", "1"}});
  auto since = client_->mark();
  std::string id = create(payload(true, "Summarise the repository"));
  ASSERT_TRUE(wait_status(id, "waiting", since)) << client_->stderr_text();
  // The trust question is up: nothing is typed into it, however long it stays.
  std::this_thread::sleep_for(1500ms);
  // Looks at the data of every event, not only at submit, because the message must not be typed
  // into the question even without being sent.
  for (const auto& [event, data] : agent_events()) {
    EXPECT_NE(event, "submit") << data;
    EXPECT_EQ(data.find("Summarise"), std::string::npos) << event;
  }

  client_->call("send_terminal_input", {{"internalId", id}, {"data", "\r"}});
  EXPECT_TRUE(eventually([&] {
    return agent_saw("submit", "Summarise\\x20the\\x20repository") ||
           agent_saw("submit", "Summarise the repository");
  }));
  auto events = agent_events();
  // If no trusted event is found, its index stays at the list's size and the comparison fails. The
  // first trusted event is set against the last submit with text; an empty submit does not count
  // as the message.
  std::size_t trusted = events.size(), submitted = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].first == "trusted") trusted = std::min(trusted, i);
    if (events[i].first == "submit" && !events[i].second.empty()) submitted = i;
  }
  EXPECT_LT(trusted, submitted);

  // Unticked: the message is not sent.
  since = client_->mark();
  // The message is filled in, but the flag is off. Both sessions write to the same record, so a
  // different text tells them apart.
  std::string quiet = create(payload(false, "Do not send me"));
  ASSERT_TRUE(wait_status(quiet, "waiting", since));
  client_->call("send_terminal_input", {{"internalId", quiet}, {"data", "\r"}});
  ASSERT_TRUE(wait_status(quiet, "idle", since));
  // The agent is idle by now; the pause gives a message sent by mistake time to reach the record.
  std::this_thread::sleep_for(1000ms);
  EXPECT_FALSE(agent_saw("submit", "Do\\x20not\\x20send\\x20me"));
  EXPECT_FALSE(agent_saw("submit", "Do not send me"));
  EXPECT_EQ(client_->finish(), 0);
}

TEST_F(AgentStart, LastUsedMovesWhenAPromptIsSentOrTheAgentResumed) {
  fs::create_directories(data_ / "dev.pavora.app");
  const std::string old_time = "2025-01-31T09:05:07+00:00";
  // The record has an agent id, so there is something to resume. Its old time is easily told apart
  // from a new stamp.
  Json stored = {{"internal_id", "local-100"},
                 {"codex_id", "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b"},
                 {"label", "a"},
                 {"created_at", old_time},
                 {"last_used_at", old_time},
                 {"working_dir", project_.string()},
                 {"mode", "normal"},
                 {"auto_bootstrap", true},
                 {"search_enabled", false}};
  std::ofstream(data_ / "dev.pavora.app" / "sessions.json") << Json::array({stored}).dump();
  start(fixtures_path());
  auto last_used = [&] {
    return client_->call("load_sessions")["sessions"][0]["last_used_at"].get<std::string>();
  };
  // Loading the list must not count as use.
  ASSERT_EQ(last_used(), old_time);

  auto since = client_->mark();
  EXPECT_EQ(client_->call("resume_session", {{"internalId", "local-100"}})["ok"], true);
  ASSERT_TRUE(client_->wait_terminal_text("local-100", "cursor answer", since));
  const std::string resumed = last_used();
  EXPECT_NE(resumed, old_time);

  // Keys without Enter are not a prompt; Enter is.
  since = client_->mark();
  client_->call("send_terminal_input", {{"internalId", "local-100"}, {"data", "hel"}});
  EXPECT_TRUE(client_->events("sessions-updated", since).empty());
  // Lets the clock move on, so that the stamp for Enter can differ from the one taken at the
  // resume.
  std::this_thread::sleep_for(5ms);
  client_->call("send_terminal_input", {{"internalId", "local-100"}, {"data", "lo\r"}});
  EXPECT_TRUE(client_->wait_event("sessions-updated", since));
  EXPECT_NE(last_used(), resumed);
  EXPECT_EQ(client_->finish(), 0);
}

}  // namespace
}  // namespace pavora::testing

namespace pavora::shell {
namespace {

using engine::testing::EngineTest;
using AgentStartRace = EngineTest;

// A start that waits (here for the login shell's PATH, as one right after launch does) while the
// session is deleted from a command worker (the worktree deletion does that) must not leave an
// agent running for a session that is gone.
TEST_F(AgentStartRace, SessionDeletedWhileItsAgentStartsKeepsNoAgent) {
  using Start = std::function<bool(const AppPtr&, const StatePtr&, const std::string&)>;
  // Both commands start an agent but report success in different types, so each row wraps its call
  // to return a bool. Each row has its own id, so the second cannot match the first one's log
  // line.
  const struct {
    const char* command;
    const char* id;
    Start start;
  } cases[] = {
      {"ensure_session_running", "local-1",
       [](const AppPtr& app, const StatePtr& state, const std::string& id) {
         return ensure_session_running(app, state, id)["ok"].get<bool>();
       }},
      {"resume_session", "local-2",
       [](const AppPtr& app, const StatePtr& state, const std::string& id) {
         return resume_session(app, state, id).ok;
       }},
  };
  const std::string fixtures_path = fixtures_bin().string() + ":/usr/bin:/bin";
  if (engine::resolve_program("codex", engine::compute_child_path("/nonexistent"))) {
    GTEST_SKIP() << "a real codex is installed in a default folder";
  }
  for (const auto& c : cases) {
    const std::string id = c.id;
    {
      // The lock covers only the insertion and is let go before the starter thread and
      // delete_session use the same state.
      std::lock_guard lock(state_->sessions_mu);
      state_->sessions.push_back(make_session(id));
    }
    ::setenv("PATH", "/nonexistent", 1);
    // With the probe begun, a start waits for the login PATH until set_login_path is called
    // further down, which holds the race open for the deletion.
    engine::begin_login_path_probe();
    std::atomic<int> ok{-1};
    // The thread borrows ok, c and id by reference, so it must be joined before this pass of the
    // loop ends.
    std::thread starter([&] { ok = c.start(app_, state_, id) ? 1 : 0; });
    // The start has taken its copy of the record and waits for the PATH.
    const std::string spawning = "info Spawning Codex session internal_id=" + id + " ";
    // Not an ASSERT: leaving the test here would destroy a thread that has not been joined, which
    // ends the whole program.
    EXPECT_TRUE(app_->wait_for([&] {
      return std::ranges::any_of(log_lines(),
                                 [&](const auto& l) { return l.starts_with(spawning); });
    })) << c.command;
    // The start already has its copy of the record, so it has to find out by itself, after the
    // wait, that the session is gone.
    delete_session(*app_, *state_, id);
    ::setenv("PATH", fixtures_path.c_str(), 1);
    engine::set_login_path(std::nullopt);
    starter.join();
    EXPECT_EQ(ok, 0) << c.command;
    // A start that reports failure could still have left a terminal behind, so this is checked
    // separately.
    EXPECT_FALSE(has_pty(id)) << c.command << ": an agent runs for a deleted session";
  }
}

}  // namespace
}  // namespace pavora::shell
