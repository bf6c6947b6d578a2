#include "engine/tasks.hpp"

#include <atomic>
#include <cstdlib>
#include <optional>

#include "engine/log.hpp"
#include "engine/logs.hpp"
#include "engine/remote.hpp"
#include "engine/remote_launch.hpp"
#include "engine/store.hpp"
#include "engine/terminal.hpp"
#include "engine/unique_id.hpp"

namespace pavora::engine {
namespace {

// "task-<ms>", unique even when the UI starts queued run requests within one millisecond.
std::string next_task_id(AppState& state) {
  // Shared by all callers in the process, hence atomic; the lookup below also rules out ids still
  // in the table.
  static std::atomic<std::uint64_t> last_issued{0};
  auto taken = [&](std::uint64_t ms) {
    std::lock_guard lock(state.ptys_mu);
    return state.ptys.find("task-" + std::to_string(ms)) != state.ptys.end();
  };
  return "task-" + std::to_string(unique_millis(epoch_millis(std::chrono::system_clock::now()),
                                                last_issued, taken));
}

std::string failure_message(const StartFailure& f, const std::string& id) {
  switch (f.step) {
    case StartStep::OpenPty:
      return "Failed to open PTY for task " + id + ": " + f.error;
    case StartStep::Spawn:
      return "Failed to spawn task " + id + ": " + f.error;
    case StartStep::CloneReader:
      return "Failed to clone PTY reader for task " + id + ": " + f.error;
    case StartStep::TakeWriter:
      break;
  }
  return "Failed to take PTY writer for task " + id + ": " + f.error;
}

// The host and folder of the remote session that owns a task; nullopt for a task of this
// computer.
struct RemoteOwner {
  std::string remote;
  std::string working_dir;
};
std::optional<RemoteOwner> remote_owner(AppState& state, const std::optional<std::string>& owner) {
  if (!owner) return std::nullopt;
  // The session pointer leads into the guarded list, so host and folder are copied out before the
  // lock is released. An unknown owner and a local session both give nullopt, and so a local
  // shell.
  std::lock_guard lock(state.sessions_mu);
  const Session* s = find_session(state.sessions, *owner);
  if (!s || !s->remote) return std::nullopt;
  return RemoteOwner{*s->remote, s->working_dir};
}

// A task of a remote session runs on its host, in its folder, over the shared connection; any
// other in a login shell here.
std::variant<StartedTerminal, StartFailure> start_task_terminal(AppState& state,
                                                                const StartTaskPayload& payload) {
  auto owner = remote_owner(state, payload.owner_session_id);
  // "--": a command that starts with "-" or "+" is still the command, not sh's own options.
  if (!owner) return start_terminal("sh", {"-lc", "--", payload.command}, payload.working_dir);
  auto ssh =
      ssh_terminal_launch(owner->remote, remote_task_command(owner->working_dir, payload.command));
  if (auto* error = std::get_if<std::string>(&ssh)) {
    return StartFailure{StartStep::Spawn, *error};
  }
  auto& how = std::get<SshLaunch>(ssh);
  const char* home = std::getenv("HOME");
  return start_located_terminal(how.program, "ssh", how.args, home ? home : "/", how.path);
}

}  // namespace

StartTaskResponse start_terminal_task(const std::shared_ptr<AppHandle>& app,
                                      const std::shared_ptr<AppState>& state,
                                      const StartTaskPayload& payload) {
  const std::string id = next_task_id(*state);
  app_log()->info("start_terminal_task id={} dir={} cmd={} owner={}", id, payload.working_dir,
                  payload.command, payload.owner_session_id.value_or("none"));
  app_log()->info("Spawning task PTY internal_id={} dir={} cmd={}", id, payload.working_dir,
                  payload.command);

  StartTaskResponse r;
  // exec ends every argument at its first NUL: the shell would run a shortened command, or in a
  // prefix of the folder asked for.
  const char* nul_in = payload.command.find('\0') != std::string::npos       ? "command"
                       : payload.working_dir.find('\0') != std::string::npos ? "folder"
                                                                             : nullptr;
  if (nul_in) {
    r.error = std::string("The task ") + nul_in + " holds a NUL character";
    app_log()->warn("Task {} not started: {}", id, *r.error);
    return r;
  }
  auto started = start_task_terminal(*state, payload);
  if (auto* failure = std::get_if<StartFailure>(&started)) {
    std::string message = failure_message(*failure, id);
    app_log()->warn("{}", message);
    r.error = std::move(message);
    return r;
  }
  auto& terminal = std::get<StartedTerminal>(started);
  OutputReaderPlan plan;
  plan.app = app;
  plan.state = state;
  plan.id = id;
  plan.read_size = kTaskReadSize;
  install_terminal(*app, *state, id, std::move(terminal.entry), plan);
  start_output_reader(std::move(plan), std::move(terminal.reader));
  r.ok = true;
  r.internal_id = id;
  return r;
}

CommandResponse stop_terminal_task(AppState& state, std::string_view internal_id) {
  app_log()->info("stop_terminal_task internal_id={}", internal_id);
  // Goes first because it closes the output gate: deliver appends under the gate's mutex, so
  // afterwards the reader adds nothing to the log being deleted.
  kill_session_pty(state, internal_id);
  delete_session_log(internal_id);
  return CommandResponse::success();
}

}  // namespace pavora::engine
