/*
 * Exercises the delayed typing of the run-tabs instruction into a session's terminal and the
 * change of a session's stream settings. For the typing tests the fixture stores one session and
 * spawns its agent as a resumed one; the tests then compare what the agent logged with the stored
 * session, the copy on disk, the emitted events and the log. The instruction is typed while the
 * test goes on running, so a check that it arrives waits with a deadline, and a check that it does
 * not sleeps past the delay first.
 */
#include "engine/run_tabs.hpp"

#include <gtest/gtest.h>

#include "engine/store.hpp"
#include "engine/timing.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineTest;

class RunTabsTest : public EngineTest {
 protected:
  // A resumed session, so that no status request mixes with what is typed.
  Session start(bool instructed) {
    Session s = make_session("local-3");
    s.codex_id = "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b";
    s.auto_run_tabs = true;
    s.run_tabs_instructed = instructed;
    {
      std::lock_guard lock(state_->sessions_mu);
      state_->sessions.push_back(s);
    }
    spawn_session_pty(app_, state_, s, true);
    return s;
  }
  // Hands out a copy made under the lock, so a test can compare fields while other threads go on
  // changing the session. It reads the first entry, so it suits tests that keep a single session.
  Session stored() {
    std::lock_guard lock(state_->sessions_mu);
    return state_->sessions.at(0);
  }
};

TEST_F(RunTabsTest, InstructionIsTypedOnceInOneWriteAboutOneAndAHalfSecondsAfterStart) {
  const Session s = start(false);
  ASSERT_TRUE(wait_for_agent_event("instruction"));
  const long at = agent_events("instruction")[0].ms;
  EXPECT_GE(at, 1200);
  EXPECT_LE(at, 3000);
  // The cursor answer, then exactly the 145 bytes, arriving in one read.
  EXPECT_EQ(agent_input(), "\x1b[1;1R" + std::string(kRunTabsInstruction));
  EXPECT_EQ(agent_events("in").back().data, kRunTabsInstruction);
  EXPECT_TRUE(app_->wait_for_output(s.internal_id, "[PVR_RUN] echo hello"));

  // The agent having read the instruction does not mean the bookkeeping is finished, so the stored
  // flag is awaited before disk and events are looked at.
  ASSERT_TRUE(app_->wait_for([&] { return stored().run_tabs_instructed; }));
  EXPECT_NE(stored().last_used_at, s.last_used_at);
  EXPECT_TRUE(read_sessions_from_disk().at(0).run_tabs_instructed);
  EXPECT_EQ(app_->events_named("sessions-updated").size(), 1u);
  EXPECT_TRUE(has_log_line("info Sent run-tabs instruction to session " + s.internal_id));
}

TEST_F(RunTabsTest, AlreadyInstructedSessionGetsNoInstruction) {
  start(true);
  // Sleeps 700 ms beyond the delay, since an earlier look would find no instruction even if one
  // were about to be typed.
  std::this_thread::sleep_for(kRunTabsInstructionDelay + 700ms);
  EXPECT_TRUE(agent_events("instruction").empty());
  EXPECT_EQ(agent_input(), "\x1b[1;1R");
  EXPECT_TRUE(app_->events_named("sessions-updated").empty());
}

TEST_F(RunTabsTest, AgentStoppedBeforeTheDelayIsSkippedAndStaysUninstructed) {
  const Session s = start(false);
  // Killed right after the spawn, well inside the delay, so the terminal is gone by the time the
  // instruction is due.
  kill_session_pty(*state_, s.internal_id);
  ASSERT_TRUE(
      wait_for_log_line("warning Run-tabs instruction skipped (no PTY) for " + s.internal_id, 5s));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(stored().run_tabs_instructed);
  EXPECT_TRUE(app_->events_named("sessions-updated").empty());
}

TEST_F(RunTabsTest, InstructionToAnAgentThatHasExitedIsNotDelivered) {
  ::setenv("PVR_FAKE_CODEX_QUIET", "1", 1);
  ::setenv("PVR_FAKE_CODEX_EXIT", "1", 1);
  const Session s = start(true);  // no instructor: the test sends it itself
  ASSERT_TRUE(wait_for_agent_event("exit"));
  // The child handle is copied out under the lock, so the polling below does not hold ptys_mu.
  pty::Child agent = [&] {
    std::lock_guard lock(state_->ptys_mu);
    return state_->ptys.at(s.internal_id).child->value;
  }();
  ASSERT_TRUE(app_->wait_for([&] { return agent.exited(); }));
  // The terminal is still in the table and its input still takes bytes, but nobody reads them.
  EXPECT_TRUE(has_pty(s.internal_id));
  EXPECT_FALSE(send_run_tabs_instruction(*state_, s.internal_id));
  EXPECT_FALSE(has_log_line("info Sent run-tabs instruction to session " + s.internal_id));
}

TEST_F(RunTabsTest, SendingWithoutATerminalReportsFalse) {
  EXPECT_FALSE(send_run_tabs_instruction(*state_, "local-404"));
  EXPECT_TRUE(has_log_line("warning Run-tabs instruction skipped (no PTY) for local-404"));
}

TEST_F(RunTabsTest, StreamIntervalHasA500MillisecondFloor) {
  state_->sessions = {make_session("local-1")};
  struct Case {
    std::uint64_t given, stored;
  };
  for (auto [given, expected] : std::vector<Case>{
           {0, 500}, {100, 500}, {499, 500}, {500, 500}, {501, 501}, {60000, 60000}}) {
    auto r = change_session_stream_output(*app_, *state_, "local-1", true, given, true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(stored().stream_interval_ms, expected) << given;
  }
  // The loop left both flags true, so finding them false afterwards shows that this call wrote
  // them.
  change_session_stream_output(*app_, *state_, "local-1", false, 700, false);
  const Session s = stored();
  EXPECT_FALSE(s.stream_run_output);
  EXPECT_FALSE(s.stream_errors_only);
  EXPECT_EQ(read_sessions_from_disk().at(0), s);
  // Six calls in the loop and one after it make seven events. Storing 500 again, as for 100 after
  // 0, still emits one.
  EXPECT_EQ(app_->events_named("sessions-updated").size(), 7u);
  EXPECT_EQ(app_->events_named("sessions-updated").back().payload,
            Json({{"sessions", to_json(state_->sessions)}}));
}

TEST_F(RunTabsTest, StreamSettingsOfAnUnknownSessionChangeNothing) {
  state_->sessions = {make_session("local-1")};
  auto r = change_session_stream_output(*app_, *state_, "local-2", true, 1000, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Session not found");
  EXPECT_TRUE(app_->events().empty());
  EXPECT_EQ(stored(), make_session("local-1"));
}

}  // namespace
}  // namespace pavora::engine
