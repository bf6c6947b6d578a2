#include "engine/agent.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/child_env.hpp"
#include "engine/terminal.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

using namespace std::chrono_literals;

using testing::EngineTest;
using testing::make_executable;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

TEST(AgentArgs, EachPartOnlyUnderItsCondition) {
  // One session is changed step by step, so each expectation depends on the fields set above it
  // and the order of the steps matters.
  Session s;
  s.working_dir = "/w";
  s.mode = "normal";
  EXPECT_EQ(build_agent_args(s, false), (std::vector<std::string>{"-C", "/w"}));
  EXPECT_EQ(build_agent_args(s, true), (std::vector<std::string>{"-C", "/w"}));  // no id yet
  s.codex_id = "id";
  // A stored id alone does not resume: the caller must ask for it as well.
  EXPECT_EQ(build_agent_args(s, false), (std::vector<std::string>{"-C", "/w"}));
  s.search_enabled = true;
  EXPECT_EQ(build_agent_args(s, true),
            (std::vector<std::string>{"resume", "id", "--search", "-C", "/w"}));
  s.mode = "dangerous";
  EXPECT_EQ(build_agent_args(s, true),
            (std::vector<std::string>{"resume", "id", "--dangerously-bypass-approvals-and-sandbox",
                                      "--search", "-C", "/w"}));
  s.mode = "Dangerous";  // exactly "dangerous" only
  s.search_enabled = false;
  EXPECT_EQ(build_agent_args(s, false), (std::vector<std::string>{"-C", "/w"}));
}

TEST(ChildPath, DefaultSearchPathIsAddedUnlessAlreadyCovered) {
  const std::string def(kDefaultSearchPath);
  struct Case {
    const char* app_path;
    std::string expected;
  };
  // A path that is unset, blank or not valid UTF-8 is replaced by the default. Any other is kept
  // in front, with the default added after a colon unless the text already contains one of its
  // folders.
  for (const auto& [app_path, expected] : std::vector<Case>{
           {nullptr, def},
           {"", def},
           {" \t ", def},
           {"\xFF/bin", def},
           {"/usr/bin:/bin", "/usr/bin:/bin:" + def},
           {"/opt/homebrew/bin:/x", "/opt/homebrew/bin:/x"},
           {"/x:/usr/local/bin", "/x:/usr/local/bin"},
           {"/usr/local/bin2", "/usr/local/bin2"},  // a plain substring test
       }) {
    EXPECT_EQ(compute_child_path(app_path), expected) << (app_path ? app_path : "(unset)");
  }
}

using AgentTest = EngineTest;

TEST_F(AgentTest, ProgramIsLookedUpAlongThePathOnlyNeverInTheWorkingFolder) {
  const fs::path a = root_ / "a", b = root_ / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  make_executable(b / "tool");
  write_text(a / "tool", "not executable");
  fs::create_directories(a / "dir" / "tool");
  // This copy is executable and sits in the current folder, so an empty or "." path entry would
  // find it if such entries were followed.
  make_executable(work_ / "tool");
  fs::current_path(work_);

  const std::string path = ":" + a.string() + ":.:work:" + b.string();
  EXPECT_EQ(resolve_program("tool", path), b / "tool");
  EXPECT_EQ(resolve_program("tool", ":.:" + a.string()), std::nullopt);
  EXPECT_EQ(resolve_program("nothing", path), std::nullopt);
  // Joined to the path entry, this would reach the executable b/tool; finding nothing shows that a
  // name with a slash is not looked up.
  EXPECT_EQ(resolve_program("../b/tool", a.string()), std::nullopt);
  // Leaves the work folder before TearDown deletes it, so that later tests do not run in a folder
  // that no longer exists.
  fs::current_path("/");
}

TEST_F(AgentTest, FreshNormalSessionRunsTheAgentWithItsFolderAndTerminalEnvironment) {
  Session s = make_session();
  spawn_session_pty(app_, state_, s, false);
  ASSERT_TRUE(app_->wait_for_output(s.internal_id, "cursor answer: yes"));
  EXPECT_TRUE(has_log_line("info Spawning Codex session internal_id=" + s.internal_id +
                           " resume=false dir=" + work_.string()));

  std::vector<std::string> args;
  for (auto& e : agent_events("arg")) args.push_back(e.data);
  EXPECT_EQ(args, (std::vector<std::string>{"-C", work_.string()}));
  EXPECT_EQ(agent_events("cwd").at(0).data, work_.string());
  EXPECT_EQ(agent_events("term").at(0).data, "xterm-256color");
  EXPECT_EQ(agent_events("colorterm").at(0).data, "truecolor");
  EXPECT_EQ(agent_events("path").at(0).data,
            fixtures_bin().string() + ":/usr/bin:/bin:" + std::string(kDefaultSearchPath));
  EXPECT_EQ(agent_input(), "\x1b[1;1R");

  // The terminal's reset comes before any of its output ("session-status" runs beside it).
  auto events = app_->events();
  // The status events come at no fixed moment, so they are taken out before the first event is
  // checked.
  std::erase_if(events, [](const auto& e) { return e.name == "session-status"; });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].name, "terminal-reset");
  EXPECT_EQ(events[0].payload, Json({{"internalId", s.internal_id}}));
  auto it = state_->ptys.find(s.internal_id);
  ASSERT_NE(it, state_->ptys.end());
  EXPECT_EQ(it->second.cols, 80);
  EXPECT_EQ(it->second.rows, 24);
}

TEST_F(AgentTest, MissingWorkingFolderStartsInHomeButKeepsTheGivenFolderInTheArguments) {
  Session s = make_session();
  s.working_dir = (root_ / "gone").string();
  spawn_session_pty(app_, state_, s, false);
  ASSERT_TRUE(wait_for_agent_event("cpr"));
  EXPECT_EQ(agent_events("cwd").at(0).data, home_.string());
  // Index 1 is the value after "-C": the agent is still told the folder that was asked for,
  // although it runs in the home folder.
  EXPECT_EQ(agent_events("arg").at(1).data, s.working_dir);
}

// Arguments and the working folder reach the system as C strings: a folder holding a NUL (a
// stored record's "\u0000") would be cut there, and the agent would run in whatever folder the
// text before it names.
TEST_F(AgentTest, FolderHoldingANulIsNeverCutShortIntoAnotherFolder) {
  // The length is given because a plain C string would end at its first byte, the NUL, and add
  // nothing. Cut at that NUL, the path would name the work folder, which exists, so the mistake
  // would go unnoticed.
  const std::string folder = work_.string() + std::string("\0/elsewhere", 10);
  Session s = make_session();
  s.working_dir = folder;
  const auto failure = spawn_session_pty(app_, state_, s, false);
  EXPECT_EQ(failure, std::string(kFolderHoldsNul));
  EXPECT_FALSE(has_pty(s.internal_id));
  // Gives an agent started by mistake time to record its folder; checked at once, the record would
  // be empty either way.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(agent_events("cwd").empty()) << "the agent ran in " << agent_events("cwd")[0].data;

  // The same folder must also be refused when a new session is requested; label and mode are
  // filled in so that the folder is what gets reported.
  StartSessionPayload p;
  p.label = "s";
  p.mode = "normal";
  p.working_dir = folder;
  EXPECT_EQ(payload_error(p), std::string(kFolderHoldsNul));
}

TEST_F(AgentTest, AgentPlantedInTheWorkingFolderIsNeverRun) {
  const fs::path planted_mark = root_ / "planted-ran";
  make_executable(work_ / "codex", "#!/bin/sh\ntouch " + planted_mark.string() + "\n");
  fs::current_path(work_);
  ::setenv("PATH", (root_ / "empty").c_str(), 1);

  Session s = make_session();
  spawn_session_pty(app_, state_, s, false);
  fs::current_path("/");
  bool warned = false;
  // Only the start of the line is compared, since the reason for the failure follows the colon.
  for (auto& line : log_lines()) {
    warned |= line.starts_with("warning Failed to spawn Codex for session " + s.internal_id + ": ");
  }
  EXPECT_TRUE(warned);
  EXPECT_FALSE(has_pty(s.internal_id));
  for (const auto& e : app_->events()) EXPECT_NE(e.name, "terminal-reset");
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(planted_mark));
}

TEST_F(AgentTest, LogIsTheConcatenationOfTheDataEventsAndSplitCharactersArriveWhole) {
  // "A", then an emoji and a euro sign each cut across separate writes, then "Z" and an end
  // mark that the banner (which holds a random temporary path) cannot contain.
  ::setenv("PVR_FAKE_CODEX_EMIT", "41f09f|9880e2|82ac5a3c656e643e0d0a", 1);
  Session s = make_session();
  spawn_session_pty(app_, state_, s, false);
  ASSERT_TRUE(app_->wait_for_output(s.internal_id, "Z<end>"));
  const std::string out = app_->output(s.internal_id);
  EXPECT_NE(out.find("A\xF0\x9F\x98\x80\xE2\x82\xACZ"), std::string::npos);
  // These bytes are the replacement character, which would appear if a character cut between two
  // reads were decoded in halves.
  EXPECT_EQ(out.find("\xEF\xBF\xBD"), std::string::npos);
  // Log and events must match byte for byte, so that a terminal redrawn from the log shows what
  // was sent live.
  EXPECT_EQ(read_text(*log_path(s.internal_id)), out);
  for (auto& e : app_->events_named("terminal-data")) {
    EXPECT_TRUE(e.payload["data"].get<std::string>().size() <= 8192);
  }
}

TEST_F(AgentTest, OneCursorAnswerPerChunkHoweverManyQueriesItHolds) {
  ::setenv("PVR_FAKE_CODEX_EMIT", "6162631b5b366e1b5b366e", 1);  // "abc" ESC[6n ESC[6n
  Session s = make_session();
  spawn_session_pty(app_, state_, s, false);
  ASSERT_TRUE(app_->wait_for_output(s.internal_id, "abc\x1b[6n\x1b[6n"));
  // Typed only after the chunk has been seen. Its line event then marks the point where the input
  // recorded so far can be compared as a whole.
  ASSERT_TRUE(send_terminal_input(*state_, s.internal_id, "done\r").ok);
  ASSERT_TRUE(wait_for_agent_event("line"));
  // The start-up query and the emitted chunk: two answers, then the typed line.
  EXPECT_EQ(agent_input(), "\x1b[1;1R\x1b[1;1Rdone\r");
}

TEST_F(AgentTest, InputIsWrittenAndOnlyItsSizeIsLogged) {
  Session s = make_session();
  spawn_session_pty(app_, state_, s, false);
  ASSERT_TRUE(app_->wait_for_output(s.internal_id, "cursor answer"));
  auto r = send_terminal_input(*state_, s.internal_id, "secret-pw\r");
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.error);
  ASSERT_TRUE(app_->wait_for_output(s.internal_id, "echo: secret-pw"));
  // "secret-pw" is nine bytes and the carriage return makes ten.
  EXPECT_TRUE(has_log_line("debug send_terminal_input session=" + s.internal_id + " bytes=10"));
  for (auto& line : log_lines()) EXPECT_EQ(line.find("secret-pw"), std::string::npos) << line;
}

TEST_F(AgentTest, ResizeReachesTheTerminalButNotTheEntrySize) {
  Session s = make_session();
  spawn_session_pty(app_, state_, s, false);
  ASSERT_TRUE(app_->wait_for_output(s.internal_id, "cursor answer"));
  EXPECT_TRUE(resize_terminal(*state_, s.internal_id, 132, 40).ok);
  send_terminal_input(*state_, s.internal_id, "/size\r");
  EXPECT_TRUE(app_->wait_for_output(s.internal_id, "size: 40 132"));
  // The entry keeps the width the terminal was started with, so it cannot be used to learn the
  // current size.
  EXPECT_EQ(state_->ptys.at(s.internal_id).cols, 80);
}

TEST_F(AgentTest, InputAndResizeOfAnUnknownIdAnswerPtyMissing) {
  auto input = send_terminal_input(*state_, "local-404", "x");
  EXPECT_FALSE(input.ok);
  EXPECT_EQ(input.error, "PTY missing");
  EXPECT_TRUE(has_log_line("warning PTY missing for input session=local-404"));
  auto resize = resize_terminal(*state_, "local-404", 10, 10);
  EXPECT_FALSE(resize.ok);
  EXPECT_EQ(resize.error, "PTY missing");
}

TEST_F(AgentTest, StoppingTwiceIsHarmlessAndEndsTheOutput) {
  Session s = make_session();
  spawn_session_pty(app_, state_, s, false);
  ASSERT_TRUE(app_->wait_for_output(s.internal_id, "cursor answer"));
  // Read before stopping, because the process is checked afterwards, when the terminal's entry is
  // gone.
  const auto pid = static_cast<pid_t>(std::stol(agent_events("pid").at(0).data));
  kill_session_pty(*state_, s.internal_id);
  kill_session_pty(*state_, s.internal_id);
  EXPECT_FALSE(has_pty(s.internal_id));
  // Stopping may return before the process has ended, so its end is waited for; a zombie already
  // counts as gone.
  EXPECT_TRUE(app_->wait_for([&] { return !testing::process_alive(pid); }, 5s));
  // The output log stays.
  EXPECT_FALSE(read_session_log(s.internal_id).empty());
  auto r = send_terminal_input(*state_, s.internal_id, "x");
  EXPECT_EQ(r.error, "PTY missing");
}

}  // namespace
}  // namespace pavora::engine
