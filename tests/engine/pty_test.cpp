#include "engine/pty.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <csignal>

#include "engine/tasks.hpp"
#include "engine/timing.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

using namespace std::chrono_literals;

using testing::EngineTest;
using testing::entries_in;
namespace fs = std::filesystem;

using PtyTest = EngineTest;

// Runs `program args` in a new terminal and returns everything it printed.
std::string run_to_end(const std::string& program, std::vector<std::string> args,
                       std::vector<std::string> env = {}) {
  auto pair = pty::open_pty({24, 80});
  EXPECT_TRUE(pair) << pair.error();
  pty::SpawnSpec spec{program, fs::path(program).filename(), std::move(args), std::move(env), "/"};
  auto child = pty::spawn(pair.value().slave, spec);
  EXPECT_TRUE(child) << child.error();
  // The parent has to give up its slave end before reading. While any slave descriptor stays open,
  // the master does not report the end, and the loop below would hang once the child is gone.
  pair.value().slave = pty::Fd();
  auto reader = pair.value().master.clone_reader();
  std::string out;
  char buf[4096];
  // Zero or a negative result ends the loop; on Linux the master fails with EIO when the last
  // slave closes, so an error is the normal end here.
  for (long n; (n = reader.value().read(buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

TEST_F(PtyTest, ChildGetsAFreshSignalStateAndNoInheritedDescriptors) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 0);
  // A blocked signal and an ignored one both survive exec, so the child would inherit them unless
  // the spawn resets them.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  auto* old_int = std::signal(SIGINT, SIG_IGN);

  const std::string out = run_to_end("/bin/sh", {"-c",
                                                 "grep -E 'SigBlk|SigIgn' /proc/self/status; "
                                                 "ls /proc/$$/fd | tr '\\n' ' '; echo; tty"});
  // The test process gets its own state back before any check, so a failing one leaves nothing
  // altered for later tests.
  std::signal(SIGINT, old_int);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(leaked);

  // The masks are hexadecimal with one bit per signal. An inherited SIGINT would show in SigIgn as
  // a final 2, since signal 2 is bit 1.
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
  // sh may keep one descriptor of its own for the script; ours must not be there.
  EXPECT_NE(out.find("0 1 2 "), std::string::npos) << out;
  // The spaces on both sides keep descriptor 3 from matching inside 13.
  EXPECT_EQ(out.find(" " + std::to_string(leaked) + " "), std::string::npos) << out;
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;  // a controlling terminal
}

TEST_F(PtyTest, ExecFailureIsReportedWithTheProgram) {
  auto pair = pty::open_pty({24, 80});
  ASSERT_TRUE(pair);
  pty::SpawnSpec spec{"/nonexistent/prog", "prog", {}, {}, "/"};
  auto child = pty::spawn(pair.value().slave, spec);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "exec /nonexistent/prog failed: No such file or directory");
  // The child that failed to exec must already be reaped when spawn returns; there is no waiting
  // here.
  EXPECT_EQ(testing::zombie_children(), 0);
}

TEST_F(PtyTest, KillEndsTheWholeGroupEvenWhatIgnoresHangUp) {
  ::setenv("PVR_FAKE_CODEX_IGNORE_HUP", "1", 1);
  ::setenv("PVR_FAKE_CODEX_GRANDCHILD", "1", 1);
  Session s = make_session();
  spawn_session_pty(app_, state_, s, false);
  // Waiting for output first gives the agent time to record its events; at(0) throws on an empty
  // list.
  ASSERT_TRUE(app_->wait_for_output(s.internal_id, "cursor answer"));
  const auto pid = static_cast<pid_t>(std::stol(agent_events("pid").at(0).data));
  const auto grandchild = static_cast<pid_t>(std::stol(agent_events("grandchild").at(0).data));
  ASSERT_TRUE(testing::process_alive(grandchild));

  const auto start = std::chrono::steady_clock::now();
  kill_session_pty(*state_, s.internal_id);
  // Ending a process that ignores hang-up takes longer than this, so the remaining work has to go
  // on elsewhere, and the check after it polls for up to five seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);  // the caller never waits
  EXPECT_TRUE(app_->wait_for(
      [&] { return !testing::process_alive(pid) && !testing::process_alive(grandchild); }, 5s));
}

TEST_F(PtyTest, NoZombiesAfterManyStartsAndStops) {
  ::setenv("PVR_FAKE_CODEX_QUIET", "1", 1);
  for (int i = 0; i < 12; ++i) {
    Session s = make_session("local-" + std::to_string(100 + i));
    spawn_session_pty(app_, state_, s, true);
    ASSERT_TRUE(has_pty(s.internal_id));
    if (i % 2 == 0) kill_session_pty(*state_, s.internal_id);
  }
  // Half stopped by us; the others end when their terminals are stopped, or by themselves.
  for (int i = 1; i < 12; i += 2) kill_session_pty(*state_, "local-" + std::to_string(100 + i));
  EXPECT_TRUE(app_->wait_for([] { return testing::zombie_children() == 0; }, 5s));
  // And a child that ends by itself is reaped without anyone stopping it.
  ::setenv("PVR_FAKE_CODEX_EXIT", "1", 1);
  spawn_session_pty(app_, state_, make_session("local-200"), true);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(app_->wait_for([] { return testing::zombie_children() == 0; }, 5s));
}

TEST_F(PtyTest, CursorQuerySplitAcrossReadsIsAnswered) {
  // One answer for each chunk that completes a query. head waits for as many answers as were
  // due; od shows what came.
  const struct {
    const char* what;
    const char* queries;
    int answers;
  } cases[] = {
      {"split across two reads", "printf '\\033['; sleep 0.3; printf '6n'", 1},
      {"split after the escape", "printf 'x\\033'; sleep 0.3; printf '[6n'", 1},
      {"two, one split", "printf '\\033[6n\\033[6'; sleep 0.3; printf 'n'", 2},
  };
  for (const auto& c : cases) {
    const std::string id =
        start_task(std::string("stty raw -echo; ") + c.queries + "; head -c " +
                   std::to_string(6 * c.answers) + " | od -An -c | tr -s ' '; echo done");
    EXPECT_TRUE(app_->wait_for_output(id, "done", 5s)) << c.what << ": " << app_->output(id);
    std::string expected;
    for (int i = 0; i < c.answers; ++i) expected += " 033 [ 1 ; 1 R";
    EXPECT_NE(app_->output(id).find(expected), std::string::npos)
        << c.what << ": " << app_->output(id);
    stop_terminal_task(*state_, id);
  }
}

TEST_F(PtyTest, StoppingATerminalHeldByAnotherProcessGroupLeaksNoReaderOrDescriptor) {
  // The program leaves behind a process in a group of its own that keeps the terminal open:
  // stopping the terminal cannot end it, but the app must let go of the terminal all the same.
  auto warm = start_task("echo warm");
  ASSERT_TRUE(app_->wait_for_output(warm, "warm"));
  stop_terminal_task(*state_, warm);
  ASSERT_TRUE(app_->wait_for([] { return testing::zombie_children() == 0; }, 5s));
  std::this_thread::sleep_for(300ms);
  const std::size_t fds = entries_in("/proc/self/fd");
  const std::size_t threads = entries_in("/proc/self/task");

  const std::string id = start_task(
      "perl -e 'setpgrp(0, 0); $SIG{HUP} = \"IGNORE\"; print \"held $$\\n\"; sleep 30' & "
      "sleep 0.5; echo leader done");
  ASSERT_TRUE(app_->wait_for_output(id, "leader done"));
  const std::string out = app_->output(id);
  const auto at = out.find("held ");
  ASSERT_NE(at, std::string::npos) << out;
  const auto holder = static_cast<pid_t>(std::stol(out.substr(at + 5)));
  ASSERT_TRUE(testing::process_alive(holder));

  stop_terminal_task(*state_, id);
  EXPECT_TRUE(app_->wait_for(
      [&] {
        return entries_in("/proc/self/fd") <= fds && entries_in("/proc/self/task") <= threads;
      },
      kKillGrace + 3s))
      << "descriptors " << fds << " -> " << entries_in("/proc/self/fd") << ", threads " << threads
      << " -> " << entries_in("/proc/self/task");
  ::kill(holder, SIGKILL);
}

}  // namespace
}  // namespace pavora::engine
