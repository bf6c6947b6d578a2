/*
 * Delivers the run-tabs instruction to an agent, records the delivery in its session record, and
 * changes that record's stream settings. Sending comes first and marking follows only a successful
 * delivery, so a failed attempt leaves the flag as it was. Where the agent's readiness has to be
 * waited for, both steps run on a detached thread that shares ownership of the app and the state.
 * Changes to records are made, persisted and announced under one hold of sessions_mu.
 */
#include "engine/run_tabs.hpp"

#include <algorithm>
#include <thread>

#include "engine/agent_input.hpp"
#include "engine/log.hpp"
#include "engine/store.hpp"
#include "engine/threads.hpp"
#include "engine/timing.hpp"

namespace pavora::engine {

// Pins the length, closing carriage return and newline included, so an edit to the text does not
// build until this number is changed with it.
static_assert(kRunTabsInstruction.size() == 145);

bool send_run_tabs_instruction(AppState& state, std::string_view internal_id,
                               std::chrono::milliseconds ready_wait) {
  // Plain: one write, so the instruction reaches the agent as one line, never split by other
  // input.
  switch (deliver_agent_message(state, internal_id, kRunTabsInstruction, kRunTabsInstruction,
                                ready_wait)) {
    case Delivery::Delivered:
      app_log()->info("Sent run-tabs instruction to session {}", internal_id);
      return true;
    case Delivery::NoPty:
      app_log()->warn("Run-tabs instruction skipped (no PTY) for {}", internal_id);
      return false;
    case Delivery::NotReady:
      app_log()->warn("Run-tabs instruction skipped (agent not ready) for {}", internal_id);
      return false;
    case Delivery::AgentExited:
      // Input into a dead agent's terminal is taken by nobody: the next start tries again.
      app_log()->warn("Run-tabs instruction skipped (agent exited) for {}", internal_id);
      return false;
    case Delivery::WriteFailed:
      return false;
  }
  return false;
}

// Takes sessions_mu itself, so the caller must not already hold it; the pointer found is used only
// while the lock lasts.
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
  // Built before the call below, whose lambda moves internal_id away.
  std::string name = "run-tab instructor " + internal_id;
  start_detached(std::move(name),
                 [app = std::move(app), state = std::move(state), id = std::move(internal_id)] {
                   std::this_thread::sleep_for(kRunTabsInstructionDelay);
                   // Not delivered: the flag stays false and the next start tries again.
                   if (send_run_tabs_instruction(*state, id, kReadyWaitLimit)) {
                     mark_run_tabs_instructed(*app, *state, id);
                   }
                 });
}

void instruct_run_tabs(const std::shared_ptr<AppHandle>& app,
                       const std::shared_ptr<AppState>& state, std::string_view internal_id) {
  // Only this gate is served on the calling thread: the send passes no ready_wait, so it uses the
  // default of zero.
  if (agent_input_gate(*state, internal_id) == InputGate::Plain) {
    if (send_run_tabs_instruction(*state, internal_id)) {
      mark_run_tabs_instructed(*app, *state, internal_id);
    }
    return;
  }
  // Waiting for a full-screen agent to be ready must not hold the caller (the main thread).
  std::string name = "run-tab instructor " + std::string(internal_id);
  // The id is copied into a string because the thread may outlive the text behind the view.
  start_detached(std::move(name), [app, state, id = std::string(internal_id)] {
    if (send_run_tabs_instruction(*state, id, kReadyWaitLimit)) {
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
  // An unknown id returns before anything is persisted or announced.
  if (!s) return CommandResponse::failure("Session not found");
  s->stream_run_output = stream_run_output;
  s->stream_errors_only = stream_errors_only;
  // Raises a short interval instead of refusing it: 0 and 200 both become 500, while 4000 stays
  // 4000.
  s->stream_interval_ms = std::max(stream_interval_ms, kMinStreamIntervalMs);
  s->last_used_at = now_iso();
  persist_and_announce(app, state.sessions);
  return CommandResponse::success();
}

}  // namespace pavora::engine
