#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/pty.hpp"

namespace pavora::shell {

// Lets another thread end runs early: once cancel() is called, a run that uses this signal
// kills its program's process group as a timeout would, and a later run does not start. It
// stays raised. Thread-safe; cancel() never blocks.
class RunCancel {
 public:
  RunCancel();
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  // Readable once cancelled; -1 when no descriptor could be made (runs then look at the flag
  // every few milliseconds instead).
  int fd() const { return event_.get(); }

 private:
  std::atomic<bool> cancelled_{false};
  pty::Fd event_;
};

// One short-lived helper program, run to completion with its output collected: for git, whose
// answers the commands need before they can reply.
struct ProgramRun {
  std::filesystem::path program;  // absolute; never looked up, never run through a shell
  std::vector<std::string> args;  // after argv[0]
  std::vector<std::string> env;   // the whole environment, "NAME=value" each
  std::chrono::milliseconds timeout{60'000};
  std::shared_ptr<RunCancel> cancel;  // optional
  // In a session of its own, without a controlling terminal: an interactive shell started from
  // a terminal would otherwise try to take that terminal over and be stopped for it.
  bool new_session = false;
  std::size_t max_captured = 1 << 20;  // of each stream; the rest is read and dropped
};

struct ProgramResult {
  std::string spawn_error;  // non-empty when the program could not be started at all
  bool timed_out = false;   // then the program and its process group were killed
  bool cancelled = false;   // likewise, at the request of `cancel` (or it never started)
  int exit_code = -1;       // -1 unless it exited normally
  std::string out;          // standard output, the first max_captured bytes
  std::string err;          // standard error, likewise
  bool out_cut = false;     // standard output was longer than max_captured

  bool succeeded() const {
    return spawn_error.empty() && !timed_out && !cancelled && exit_code == 0;
  }
};

// Runs the program in a process group of its own with standard input from /dev/null, waits for
// it to exit, and kills the group when `timeout` passes or `cancel` is raised first. The run
// ends when the program exits, even when something it started in the background still holds
// its output open (a git hook's `cmd &`): what the output holds by then is collected, and such
// leftovers are left running. Blocks the calling thread meanwhile; takes no lock. Thread-safe:
// it waits for its own child only.
ProgramResult run_program(const ProgramRun& run);

}  // namespace pavora::shell
