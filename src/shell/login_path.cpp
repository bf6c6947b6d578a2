/*
 * Runs the user's login shell in the background with a command that prints PATH between two
 * markers, cuts the value out of the captured output and hands it to the engine. The probe is
 * announced before its thread starts, and the thread ends by reporting a path or nullopt through
 * engine::set_login_path.
 */
#include "shell/login_path.hpp"

#include "engine/child_env.hpp"
#include "engine/log.hpp"
#include "engine/threads.hpp"
#include "shell/run_program.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX leaves it undeclared

namespace pavora::shell {
namespace {

std::optional<std::string> probe(const std::string& shell) {
  ProgramRun run;
  run.program = shell;
  run.args = login_shell_args();
  for (char** e = environ; e && *e; ++e) run.env.emplace_back(*e);
  run.timeout = kLoginShellLimit;
  run.new_session = true;
  ProgramResult r = run_program(run);
  if (!r.spawn_error.empty()) {
    engine::app_log()->info("Login shell PATH not read: {}", r.spawn_error);
    return std::nullopt;
  }
  if (r.timed_out) {
    engine::app_log()->info("Login shell PATH not read: {} took longer than {} s", shell,
                            kLoginShellLimit.count());
    return std::nullopt;
  }
  auto path = path_between_markers(r.out);
  if (!path) {
    engine::app_log()->info("Login shell PATH not read: no PATH in the output of {} (exit {})",
                            shell, r.exit_code);
  }
  return path;
}

}  // namespace

std::vector<std::string> login_shell_args() {
  std::string command = "printf '%s%s%s' '";
  command.append(kPathStartMarker).append("' \"$PATH\" '").append(kPathEndMarker).append("'");
  return {"-lic", std::move(command)};
}

std::optional<std::string> path_between_markers(std::string_view output) {
  auto start = output.rfind(kPathStartMarker);
  if (start == std::string_view::npos) return std::nullopt;
  // The end marker is sought only past the start marker, so an empty PATH gives an empty string
  // here, not nullopt.
  start += kPathStartMarker.size();
  auto end = output.find(kPathEndMarker, start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(output.substr(start, end - start));
}

void start_login_path_probe(const char* shell, std::chrono::milliseconds hold) {
  if (!shell || shell[0] != '/') return;
  // Announced on the calling thread before the worker exists, so this call precedes set_login_path
  // whichever thread runs first.
  engine::begin_login_path_probe();
  std::string program(shell);
  bool started = engine::start_detached("login shell PATH", [program, hold] {
    if (hold.count() > 0) engine::await_login_path_wanted(hold);
    auto path = probe(program);
    if (path) engine::app_log()->info("Login shell PATH read: {}", *path);
    engine::set_login_path(std::move(path));
  });
  // With no thread to report a result, the probe begun above is ended here with nullopt.
  if (!started) engine::set_login_path(std::nullopt);
}

}  // namespace pavora::shell
