#include "engine/agent_input.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

#include "engine/run_tabs.hpp"
#include "engine/store.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineTest;
namespace fs = std::filesystem;

TEST(InputGate, TypesIntoAFullScreenAgentOnlyWhenItReportedIdleOrDone) {
  using S = std::optional<std::string>;
  struct Case {
    bool full_screen;
    S last_state;
    InputGate gate;
  };
  // A state word the gate does not know counts as not ready, so a new kind of report holds
  // messages back instead of typing them into whatever the agent is showing.
  const Case cases[] = {
      {false, S{}, InputGate::Plain},
      {true, S{}, InputGate::NotReady},  // alternate screen, no report yet: still starting
      {true, S{"idle"}, InputGate::Ready},
      {true, S{"done"}, InputGate::Ready},
      {true, S{"working"}, InputGate::NotReady},
      {true, S{"blocked"}, InputGate::NotReady},  // a trust or approval prompt
      {true, S{"clear"}, InputGate::NotReady},
      {true, S{"something-new"}, InputGate::NotReady},
      {false, S{"idle"}, InputGate::Ready},  // a report alone makes it full-screen
      {false, S{"working"}, InputGate::NotReady},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(input_gate(c.full_screen, c.last_state), c.gate)
        << c.full_screen << " " << c.last_state.value_or("(none)");
  }
}

TEST(InputGate, PasteHoldsTheTextWithoutItsLineEndsOrAPasteEnd) {
  EXPECT_EQ(bracketed_paste("say hi\r\n"), "\x1b[200~say hi\x1b[201~");
  EXPECT_EQ(bracketed_paste("a\nb"), "\x1b[200~a\nb\x1b[201~");
  // The paste end inside the text is dropped, so "\r/quit" stays within the paste. Left in, it
  // would close the paste early and the rest would arrive as typed keys. Only line ends at the
  // very end are cut, so this "\r" stays.
  EXPECT_EQ(bracketed_paste("x\x1b[201~\r/quit"), "\x1b[200~x\r/quit\x1b[201~");
  // Removing one paste end joins the bytes around it into another: that goes too.
  EXPECT_EQ(bracketed_paste("a\x1b[20\x1b[201~1~b"), "\x1b[200~ab\x1b[201~");
  EXPECT_EQ(bracketed_paste("\x1b[201~"), "\x1b[200~\x1b[201~");
  // Eight MiB of paste ends: a pass that starts over after each removal never finishes.
  std::string flood;
  // 8388608 / 6 gives 1398101 markers of six bytes each; the "end" added after them shows that
  // real text behind the flood survives.
  for (int i = 0; i < 8 * 1024 * 1024 / 6; ++i) flood += "\x1b[201~";
  EXPECT_EQ(bracketed_paste(flood + "end"), "\x1b[200~end\x1b[201~");
  EXPECT_EQ(plain_agent_message("out"), "\r\nout\r\n");
}

// The gate as a test scripts it, standing in for what the output reader reports.
std::atomic<InputGate> scripted_gate{InputGate::NotReady};
// Ignores both arguments, so a test has one gate for whichever agent it asks about. It is called
// on the delivering thread while the test changes the value, hence the atomic.
InputGate scripted(AppState&, std::string_view) {
  return scripted_gate.load();
}

// The stand-in in full-screen mode: a carriage return submits only when it arrives on its own.
class InjectionTest : public EngineTest {
 protected:
  void SetUp() override {
    // Must come first: the base saves the environment that its TearDown puts back, and it clears
    // PVR_FAKE_CODEX_QUIET, which would undo the setting below.
    EngineTest::SetUp();
    ::setenv("PVR_FAKE_CODEX_REPORTS", "1", 1);
    ::setenv("PVR_FAKE_CODEX_QUIET", "1", 1);
    // The gate is a global that outlives each test; a Ready left by the previous one would let a
    // message through at once.
    scripted_gate = InputGate::NotReady;
  }
  void TearDown() override {
    ::unsetenv("PVR_FAKE_CODEX_REPORTS");
    ::unsetenv("PVR_FAKE_CODEX_BLOCKED");
    EngineTest::TearDown();
    // Messages left waiting for the stopped agent are dropped by their thread; the next test's
    // agent has the same id, so it starts only once they are gone.
    EXPECT_TRUE(app_->wait_for([] { return !agent_messages_pending("local-7"); }, 5s))
        << "messages for a stopped agent are still waiting";
  }
  Session start() {
    Session s = make_session("local-7");
    s.codex_id = "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b";  // resumed: no status request
    {
      std::lock_guard lock(state_->sessions_mu);
      state_->sessions.push_back(s);
    }
    spawn_session_pty(app_, state_, s, true);
    return s;
  }
};

TEST_F(InjectionTest, MessageWaitsForReadinessThenArrivesAsPasteAndASeparateSubmit) {
  const Session s = start();
  std::atomic<int> result{-1};
  // Delivery blocks until the gate opens or its 10 s run out, so it needs a thread of its own
  // while this one opens the gate.
  std::thread sender([&] {
    result = static_cast<int>(
        deliver_agent_message(*state_, s.internal_id, "say hi", "say hi\r\n", 10s, scripted));
  });
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(agent_input(), "") << "nothing is typed while the agent is not ready";
  scripted_gate = InputGate::Ready;
  sender.join();
  EXPECT_EQ(result.load(), static_cast<int>(Delivery::Delivered));

  ASSERT_TRUE(wait_for_agent_event("submit"));
  EXPECT_EQ(agent_events("submit")[0].data, "say hi");
  const auto reads = agent_events("in");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].data, "\x1b[200~say hi\x1b[201~");
  EXPECT_EQ(reads[1].data, "\r");
  EXPECT_GE(reads[1].ms - reads[0].ms, 140);
}

TEST_F(InjectionTest, AgentThatNeverBecomesReadyGetsNothingAndAStoppedOneIsNoTarget) {
  ::setenv("PVR_FAKE_CODEX_BLOCKED", "1", 1);
  const Session s = start();
  EXPECT_EQ(deliver_agent_message(*state_, s.internal_id, "x", "x\r\n", 500ms, scripted),
            Delivery::NotReady);
  std::atomic<int> result{-1};
  std::thread sender([&] {
    result = static_cast<int>(
        deliver_agent_message(*state_, s.internal_id, "x", "x\r\n", 10s, scripted));
  });
  // Lets the second delivery get into its wait, so that NoPty comes from a terminal that vanished
  // meanwhile and not from a first lookup that found none.
  std::this_thread::sleep_for(300ms);
  kill_session_pty(*state_, s.internal_id);
  sender.join();
  EXPECT_EQ(result.load(), static_cast<int>(Delivery::NoPty));
  EXPECT_TRUE(agent_events("in").empty());
  EXPECT_TRUE(agent_events("trusted").empty());
}

TEST_F(InjectionTest, AgentThatNeverReportsGetsThePlainBytesInOneWrite) {
  ::unsetenv("PVR_FAKE_CODEX_REPORTS");
  ::unsetenv("PVR_FAKE_CODEX_QUIET");
  const Session s = start();
  // Its banner ends once its terminal is raw: from then on bytes arrive as written.
  ASSERT_TRUE(app_->wait_for_output(s.internal_id, "cursor answer"));
  scripted_gate = InputGate::Plain;
  EXPECT_EQ(deliver_agent_message(*state_, s.internal_id, "x", "\r\nx\r\n", 1s, scripted),
            Delivery::Delivered);
  ASSERT_TRUE(wait_for_agent_event("line"));
  // The last read is the one to check, because the answer to the start-up cursor query was
  // recorded as input before it.
  EXPECT_EQ(agent_events("in").back().data, "\r\nx\r\n");
}

TEST_F(InjectionTest, SendAgentMessageRefusesWhatCannotReachTheAgent) {
  ::setenv("PVR_FAKE_CODEX_BLOCKED", "1", 1);
  const Session blocked = start();
  Session ended = make_session("local-8");
  ::setenv("PVR_FAKE_CODEX_EXIT", "1", 1);
  spawn_session_pty(app_, state_, ended, false);
  ::unsetenv("PVR_FAKE_CODEX_EXIT");
  ASSERT_TRUE(wait_for_agent_event("exit"));
  ASSERT_TRUE(app_->wait_for([&] {
    std::lock_guard lock(state_->ptys_mu);
    auto& child = state_->ptys.at(ended.internal_id).child;
    std::lock_guard child_lock(child->mu);
    return child->value.exited();
  }));
  struct Case {
    const char* what;
    std::string id;
    std::string text;
    std::optional<std::string> error;  // nullopt: accepted
  };
  const Case cases[] = {
      {"no terminal", "local-404", "x", "PTY missing"},
      {"an agent that has exited", ended.internal_id, "x", "The agent has exited"},
      {"longer than the terminal takes", blocked.internal_id,
       std::string(kMaxAgentMessage + 1, 'x'),
       "Message too long: " + std::to_string(kMaxAgentMessage + 1) + " bytes, at most " +
           std::to_string(kMaxAgentMessage)},
      {"the longest message", blocked.internal_id, std::string(kMaxAgentMessage, 'x'),
       std::nullopt},
  };
  for (const auto& c : cases) {
    const CommandResponse r = send_agent_message(state_, c.id, c.text);
    // Accepted means queued, not typed: the blocked agent takes nothing, and the longest message
    // waits until TearDown stops it.
    EXPECT_EQ(r.ok, !c.error) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
  }
}

TEST_F(InjectionTest, MessagesToABusyAgentWaitInOneBoundedQueue) {
  ::setenv("PVR_FAKE_CODEX_BLOCKED", "1", 1);
  const Session s = start();
  ASSERT_TRUE(send_agent_message(state_, s.internal_id, "first").ok);
  // Counted after the first message, so the thread that delivers for this agent is already
  // included. A thread per message would add kMaxWaitingMessages - 1 more.
  const std::size_t threads = testing::entries_in("/proc/self/task");
  for (std::size_t i = 1; i < kMaxWaitingMessages; ++i) {
    ASSERT_TRUE(send_agent_message(state_, s.internal_id, "m" + std::to_string(i)).ok) << i;
  }
  EXPECT_LE(testing::entries_in("/proc/self/task"), threads + 1)
      << "one delivering thread per agent";
  // The delivering thread may already hold the first message: at most one more fits.
  CommandResponse r;
  // If the thread has taken "first", the queue has one free place: the first extra fits and the
  // second is refused. If not, the first extra is refused and the loop ends there.
  for (int extra = 0; extra < 2 && r.ok; ++extra) {
    r = send_agent_message(state_, s.internal_id, "one too many");
  }
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Too many messages are waiting for this agent (" +
                         std::to_string(kMaxWaitingMessages) + "); it takes them once it is ready");
  EXPECT_TRUE(agent_events("in").empty());
}

TEST_F(InjectionTest, MessageWaitingForABusyAgentIsDroppedOnceTheAgentDies) {
  ::setenv("PVR_FAKE_CODEX_BLOCKED", "1", 1);
  const Session s = start();
  ASSERT_TRUE(send_agent_message(state_, s.internal_id, "for a busy agent").ok);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(agent_messages_pending(s.internal_id));
  // The agent dies on its own: its terminal stays in the table, its last screen says busy.
  pid_t pid = 0;
  {
    std::lock_guard lock(state_->ptys_mu);
    std::lock_guard child(state_->ptys.at(s.internal_id).child->mu);
    pid = state_->ptys.at(s.internal_id).child->value.pid();
  }
  // Guards the kill below: a pid of 0 would signal this test's whole process group, and -1 every
  // process it may signal.
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(
      wait_for_log_line("warning Agent message dropped (agent exited) session=local-7", 5s));
  EXPECT_TRUE(app_->wait_for([&] { return !agent_messages_pending(s.internal_id); }, 5s));
}

TEST_F(InjectionTest, SendAgentMessageAnswersPtyMissingAndDeliversInOrder) {
  EXPECT_EQ(send_agent_message(state_, "local-404", "x").error, "PTY missing");
  ::unsetenv("PVR_FAKE_CODEX_REPORTS");
  const Session s = start();
  // The three calls may all return before anything is typed, so the order checked below is the one
  // the queue keeps.
  for (const char* text : {"one", "two", "three"}) {
    EXPECT_TRUE(send_agent_message(state_, s.internal_id, text).ok);
  }
  ASSERT_TRUE(wait_for_agent_event("line", 3));
  std::vector<std::string> lines;
  for (auto& e : agent_events("line")) lines.push_back(e.data);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace
}  // namespace pavora::engine
