#include "engine/tasks.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <regex>
#include <set>

#include "engine/shutdown.hpp"
#include "engine/timing.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineTest;
using testing::read_text;
using testing::RecordingApp;
namespace fs = std::filesystem;

class TasksTest : public EngineTest {
 protected:
  // Without `dir` the task runs in the fixture's work folder. `dir` is passed on unchecked, so a
  // test can name a folder that does not exist.
  StartTaskResponse start(const std::string& command, std::optional<std::string> owner = {},
                          std::optional<std::string> dir = {}) {
    StartTaskPayload p;
    p.command = command;
    p.working_dir = dir.value_or(work_.string());
    p.owner_session_id = std::move(owner);
    return start_terminal_task(app_, state_, p);
  }
};

TEST_F(TasksTest, CommandLineRunsUnchangedThroughShLcInItsFolder) {
  // With `sh -lc` and no further arguments, $0 is "sh" and $# is 0. The two spaces in "a  b" would
  // shrink to one if the line were split and joined again on its way.
  const std::string cmd = "printf 'arg0=%s argc=%s\\n' \"$0\" \"$#\"; pwd; echo \"a  b\"";
  auto r = start(cmd);
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.error);
  const std::string id = r.internal_id.value();
  EXPECT_TRUE(id.starts_with("task-"));
  ASSERT_TRUE(app_->wait_for_output(id, "a  b"));
  const std::string out = app_->output(id);
  EXPECT_NE(out.find("arg0=sh argc=0"), std::string::npos) << out;
  EXPECT_NE(out.find(work_.string()), std::string::npos) << out;

  auto events = app_->events();
  ASSERT_GE(events.size(), 2u);
  // The reset comes before any output, so what the task prints is not wiped by it.
  EXPECT_EQ(events[0].name, "terminal-reset");
  EXPECT_EQ(events[0].payload, Json({{"internalId", id}}));
  EXPECT_TRUE(has_log_line("info start_terminal_task id=" + id + " dir=" + work_.string() +
                           " cmd=" + cmd + " owner=none"));
  EXPECT_TRUE(has_log_line("info Spawning task PTY internal_id=" + id + " dir=" + work_.string() +
                           " cmd=" + cmd));
  // The command has ended; its entry stays until it is stopped.
  EXPECT_TRUE(has_pty(id));
  // The log holds the same bytes that were sent to the app, with nothing added or converted.
  EXPECT_EQ(read_session_log(id), out);
}

// The command is the shell's command string whatever it starts with: never read as sh's own
// options, which would leave nothing to run.
TEST_F(TasksTest, CommandStartingWithADashOrPlusIsRunAsTheCommand) {
  for (const char* lead : {"-x", "+o", "--", "-", "-c"}) {
    SCOPED_TRACE(lead);
    auto r = start(std::string(lead) + " 2>/dev/null; echo ran-after-$((40 + 2))");
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(app_->wait_for_output(*r.internal_id, "ran-after-42"))
        << app_->output(*r.internal_id);
  }
}

// A NUL ends an argument at exec: the shell would run only what lies before it, or in a folder
// that is a prefix of the one asked for.
TEST_F(TasksTest, CommandOrFolderHoldingANulIsRefusedAndRunsNothing) {
  using namespace std::string_literals;
  struct Case {
    std::string command, dir, error;
  };
  for (const auto& c : std::vector<Case>{
           {"echo kept\0; echo lost"s, work_.string(), "The task command holds a NUL character"},
           {"echo x"s, work_.string() + "\0/elsewhere"s, "The task folder holds a NUL character"},
       }) {
    auto r = start(c.command, {}, c.dir);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.internal_id);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_TRUE(app_->events().empty());
  EXPECT_TRUE(state_->ptys.empty());
}

// Longer than one argument may be at exec: a failure to start, never a shortened command.
TEST_F(TasksTest, CommandTooLongForExecIsReportedAsAFailure) {
  auto r = start("echo " + std::string(256 * 1024, 'x'));
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->starts_with("Failed to spawn task task-")) << *r.error;
}

TEST_F(TasksTest, MissingFolderRunsInHomeAndOwnerIsLogged) {
  auto r = start("pwd; echo done", "local-5", (root_ / "gone").string());
  ASSERT_TRUE(r.ok);
  const std::string id = *r.internal_id;
  ASSERT_TRUE(app_->wait_for_output(id, "done"));
  EXPECT_NE(app_->output(id).find(home_.string()), std::string::npos);
  // The log line names the folder that was asked for, not the home folder used in its place.
  EXPECT_TRUE(has_log_line("info start_terminal_task id=" + id + " dir=" +
                           (root_ / "gone").string() + " cmd=pwd; echo done owner=local-5"));
}

TEST_F(TasksTest, OutputComesInChunksOfAtMost4096Bytes) {
  // At 4096 bytes a chunk, 300000 bytes need at least 74 chunks. The end marker has no "x" in it,
  // so counting that letter counts the flood alone.
  auto r = start("head -c 300000 /dev/zero | tr '\\0' x; echo; echo end-of-flood");
  ASSERT_TRUE(r.ok);
  const std::string id = *r.internal_id;
  ASSERT_TRUE(app_->wait_for_output(id, "end-of-flood", 20s));
  std::size_t xs = 0;
  for (auto& e : app_->events_named("terminal-data")) {
    const auto data = e.payload["data"].get<std::string>();
    EXPECT_LE(data.size(), 4096u);
    xs += static_cast<std::size_t>(std::count(data.begin(), data.end(), 'x'));
  }
  // An exact count shows that cutting the output into chunks neither drops nor repeats a byte.
  EXPECT_EQ(xs, 300000u);
}

TEST_F(TasksTest, StopRemovesEntryAndLogForGoodAndAlwaysAnswersOk) {
  auto r = start("while :; do echo tick; sleep 0.02; done");
  ASSERT_TRUE(r.ok);
  const std::string id = *r.internal_id;
  ASSERT_TRUE(app_->wait_for_output(id, "tick"));
  // The log must exist first, or its absence after the stop would prove nothing.
  ASSERT_TRUE(fs::exists(*log_path(id)));

  auto stopped = stop_terminal_task(*state_, id);
  EXPECT_TRUE(stopped.ok);
  EXPECT_FALSE(stopped.error);
  EXPECT_FALSE(has_pty(id));
  EXPECT_TRUE(has_log_line("info stop_terminal_task internal_id=" + id));
  // Output still in flight when it stopped must not bring the log back.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(*log_path(id)));
  // Stopping is repeatable: an id already stopped and one that never existed both answer ok.
  EXPECT_TRUE(stop_terminal_task(*state_, id).ok);
  EXPECT_TRUE(stop_terminal_task(*state_, "not-a-task").ok);
}

// What the task's shell left running in the terminal after it exited: its pid.
pid_t left_behind(RecordingApp& app, const std::string& id) {
  // The newline comes after the pid, so waiting for it keeps a chunk that ends among the digits
  // from giving a shortened number.
  EXPECT_TRUE(app.wait_for_output(id, "\n"));
  std::smatch m;
  const std::string out = app.output(id);
  if (!std::regex_search(out, m, std::regex("started ([0-9]+)"))) return -1;
  return static_cast<pid_t>(std::stol(m[1]));
}

TEST_F(TasksTest, StopEndsWhatTheExitedLeaderLeftRunningInItsGroup) {
  for (bool at_exit : {false, true}) {
    SCOPED_TRACE(at_exit ? "quitting" : "stop_terminal_task");
    // An ignored signal stays ignored in child processes, so the sleeper survives the hangup that
    // follows when its shell exits. A shell without job control keeps a background command in its
    // own process group, which is how a stop can still reach it.
    auto r = start("trap '' HUP; sleep 8123 & echo started $!; exit 0");
    ASSERT_TRUE(r.ok);
    const std::string id = *r.internal_id;
    ASSERT_TRUE(app_->wait_for_output(id, "started "));
    const pid_t sleeper = left_behind(*app_, id);
    ASSERT_GT(sleeper, 0);
    // The child is copied out under the lock, and the lock is released before the wait below, so
    // the engine's threads can use the table meanwhile.
    pty::Child leader = [&] {
      std::lock_guard lock(state_->ptys_mu);
      return state_->ptys.at(id).child->value;
    }();
    ASSERT_TRUE(app_->wait_for([&] { return leader.exited(); }));
    // The case only counts if the shell is gone and the sleeper is not.
    ASSERT_TRUE(testing::process_alive(sleeper));

    if (at_exit) {
      const auto start_at = std::chrono::steady_clock::now();
      stop_every_terminal(*state_);
      // Quitting may take the grace period for stubborn processes plus some slack, but must not
      // wait for the sleep to end.
      EXPECT_LT(std::chrono::steady_clock::now() - start_at, kKillGrace + 1500ms);
      EXPECT_TRUE(state_->ptys.empty());
    } else {
      stop_terminal_task(*state_, id);
    }
    EXPECT_TRUE(app_->wait_for([&] { return !testing::process_alive(sleeper); }, 5s));
    // Ended children must also be reaped, not just killed.
    EXPECT_TRUE(app_->wait_for([] { return testing::zombie_children() == 0; }, 5s));
  }
}

TEST_F(TasksTest, SpawnFailureComesBackAsTheErrorAndEmitsNothing) {
  // A PATH that names /usr/local/bin is used as it is: no sh along it.
  ::setenv("PATH", "/usr/local/bin:/nonexistent", 1);
  auto r = start("echo hi");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.internal_id);
  ASSERT_TRUE(r.error);
  // The caller and the log get the same text, which names the task that could not be started.
  EXPECT_TRUE(r.error->starts_with("Failed to spawn task task-")) << *r.error;
  EXPECT_TRUE(has_log_line("warning " + *r.error));
  // Not even a terminal-reset is sent, so the app never hears of a task that did not start.
  EXPECT_TRUE(app_->events().empty());
  EXPECT_TRUE(state_->ptys.empty());
}

TEST_F(TasksTest, QuickSuccessiveStartsGetDistinctIds) {
  std::set<std::string> ids;
  // The commands end at once, but ids must differ even when starts fall into the same millisecond.
  for (int i = 0; i < 4; ++i) ids.insert(start("true").internal_id.value());
  EXPECT_EQ(ids.size(), 4u);
}

// Records the nice value of the thread that delivers output, once.
class NiceRecordingApp final : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_terminal_data(std::string_view, std::string_view) override {
    // On Linux the nice value belongs to a thread, so the thread id asks about the very thread
    // making this call. A promise can be set only once and a second try throws, hence the once
    // flag for later chunks.
    std::call_once(once_, [&] { nice_.set_value(::getpriority(PRIO_PROCESS, ::gettid())); });
  }
  // May be called once per object, since a promise hands out a single future.
  std::future<int> nice() { return nice_.get_future(); }

 private:
  std::once_flag once_;
  std::promise<int> nice_;
};

// Commands and the window are answered ahead of terminal output on a busy machine because the
// threads reading that output run at a lower priority; the rest of the process keeps its own.
TEST_F(TasksTest, OutputIsReadAtALowerPriorityThanTheRestOfTheProcess) {
  const int before = ::getpriority(PRIO_PROCESS, ::gettid());
  auto app = std::make_shared<NiceRecordingApp>();
  auto delivered = app->nice();
  StartTaskPayload p;
  p.command = "echo hello";
  p.working_dir = work_.string();
  ASSERT_TRUE(start_terminal_task(app, state_, p).ok);
  // Fatal on a timeout, because `get` below would then block for good.
  ASSERT_EQ(delivered.wait_for(10s), std::future_status::ready);
  // A higher nice value means lower priority, and Linux stops at 19: a start at 0 gives 5, a start
  // at 16 gives 19.
  EXPECT_EQ(delivered.get(), std::min(before + 5, 19));
  // The calling thread is asked again, to show that only the reading thread was lowered.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, ::gettid()), before);
}

}  // namespace
}  // namespace pavora::engine
