#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace pavora::shell {

// One short-lived helper program, run to completion with its output collected: for git, whose
// answers the commands need before they can reply.
struct ProgramRun {
  std::filesystem::path program;  // absolute; never looked up, never run through a shell
  std::vector<std::string> args;  // after argv[0]
  std::vector<std::string> env;   // the whole environment, "NAME=value" each
  std::chrono::milliseconds timeout{60'000};
  // In a session of its own, without a controlling terminal: an interactive shell started from
  // a terminal would otherwise try to take that terminal over and be stopped for it.
  bool new_session = false;
};

struct ProgramResult {
  std::string spawn_error;  // non-empty when the program could not be started at all
  bool timed_out = false;   // then the program and its process group were killed
  int exit_code = -1;       // -1 unless it exited normally
  std::string out;          // standard output, the first kMaxCaptured bytes
  std::string err;          // standard error, likewise

  bool succeeded() const { return spawn_error.empty() && !timed_out && exit_code == 0; }
};

inline constexpr std::size_t kMaxCaptured = 1 << 20;

// Runs the program in a process group of its own with standard input from /dev/null, waits for
// it, and kills the group when `timeout` passes first. Blocks the calling thread meanwhile;
// takes no lock. Thread-safe: it waits for its own child only.
ProgramResult run_program(const ProgramRun& run);

}  // namespace pavora::shell
