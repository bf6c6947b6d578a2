#include "engine/run_tabs.hpp"

#include <algorithm>
#include <thread>

#include "engine/log.hpp"
#include "engine/store.hpp"
#include "engine/threads.hpp"
#include "engine/timing.hpp"

namespace pavora::engine {

static_assert(kRunTabsInstruction.size() == 145);

bool send_run_tabs_instruction(AppState& state, std::string_view internal_id) {
  std::lock_guard lock(state.ptys_mu);
  auto it = state.ptys.find(internal_id);
  if (it == state.ptys.end()) {
    app_log()->warn("Run-tabs instruction skipped (no PTY) for {}", internal_id);
    return false;
  }
  // Input into a dead agent's terminal is taken by nobody: that is no delivery.
  {
    std::lock_guard child_lock(it->second.child->mu);
    if (it->second.child->value.exited()) return false;
  }
  // One submission: the instruction reaches the agent as one line, never split by other input.
  if (it->second.writer->submit(kRunTabsInstruction)) return false;
  app_log()->info("Sent run-tabs instruction to session {}", internal_id);
  return true;
}

void mark_run_tabs_instructed(AppHandle& app, AppState& state, std::string_view internal_id) {
  std::lock_guard lock(state.sessions_mu);
  if (Session* s = find_session(state.sessions, internal_id)) {
    s->run_tabs_instructed = true;
    s->last_used_at = now_iso();
  }
  persist_and_announce(app, state.sessions);
}

void start_run_tabs_instructor(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                               std::string internal_id) {
  std::string name = "run-tab instructor " + internal_id;
  start_detached(std::move(name),
                 [app = std::move(app), state = std::move(state), id = std::move(internal_id)] {
                   std::this_thread::sleep_for(kRunTabsInstructionDelay);
                   // Not delivered: the flag stays false and the next start tries again.
                   if (send_run_tabs_instruction(*state, id)) {
                     mark_run_tabs_instructed(*app, *state, id);
                   }
                 });
}

CommandResponse change_session_stream_output(AppHandle& app, AppState& state,
                                             std::string_view internal_id, bool stream_run_output,
                                             std::uint64_t stream_interval_ms,
                                             bool stream_errors_only) {
  std::lock_guard lock(state.sessions_mu);
  Session* s = find_session(state.sessions, internal_id);
  if (!s) return CommandResponse::failure("Session not found");
  s->stream_run_output = stream_run_output;
  s->stream_errors_only = stream_errors_only;
  s->stream_interval_ms = std::max(stream_interval_ms, kMinStreamIntervalMs);
  s->last_used_at = now_iso();
  persist_and_announce(app, state.sessions);
  return CommandResponse::success();
}

}  // namespace pavora::engine
