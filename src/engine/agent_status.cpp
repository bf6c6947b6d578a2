/*
 * Ties a new agent process to its status entry through two later callbacks, a timer for an agent
 * that stays silent and a hook for its exit. Both carry the generation handed out at the
 * beginning, and both do nothing once the application handle or the state is gone.
 */
#include "engine/agent_status.hpp"

#include <thread>

#include "engine/remote.hpp"
#include "engine/threads.hpp"

namespace pavora::engine {

std::uint64_t follow_agent_status(const std::shared_ptr<AppHandle>& app,
                                  const std::shared_ptr<AppState>& state,
                                  const std::string& internal_id, Guarded<pty::Child>& child,
                                  std::optional<std::string> remote_host) {
  std::uint64_t generation = begin_agent_status(*app, state->statuses, internal_id);
  std::weak_ptr<AppHandle> weak_app = app;
  std::weak_ptr<AppState> weak_state = state;

  start_detached("status settle " + internal_id, [weak_app, weak_state, internal_id, generation] {
    std::this_thread::sleep_for(kSilentAgentGrace);
    auto a = weak_app.lock();
    auto s = weak_state.lock();
    if (a && s) settle_silent_agent(*a, s->statuses, internal_id, generation);
  });

  std::lock_guard lock(child.mu);
  child.value.on_exit([weak_app, weak_state, internal_id, generation,
                       remote_host = std::move(remote_host)](const pty::ExitStatus& exit) {
    auto a = weak_app.lock();
    auto s = weak_state.lock();
    if (!a || !s) return;
    // ssh's status, or that of the host's command, names what went wrong there.
    std::optional<std::string> error;
    if (remote_host && !exit.requested && exit.signal == 0) {
      error = remote_exit_message(exit.code, *remote_host);
    }
    // ssh killed or its connection broken: tmux keeps the agent on the host.
    if (remote_host && !exit.requested && (exit.signal != 0 || exit.code == kSshConnectionFailed)) {
      // After a signal, error is still empty here; after kSshConnectionFailed it holds what
      // remote_exit_message gave. A requested stop, or a remote command ending by itself with code
      // 0, goes on to note_agent_exit instead.
      note_connection_lost(*a, s->statuses, internal_id, generation, exit,
                           remote_disconnect_message(*remote_host), error);
      return;
    }
    note_agent_exit(*a, s->statuses, internal_id, generation, exit, error);
  });
  return generation;
}

}  // namespace pavora::engine
