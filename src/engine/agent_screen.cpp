/*
 * Copies an agent's screen flag, last state and start time under one lock, so the three belong
 * together.
 */
#include "engine/agent_screen.hpp"

#include <mutex>

namespace pavora::engine {

AgentScreenState agent_screen_state(AppState& state, std::string_view internal_id) {
  std::lock_guard lock(state.statuses.mu);
  auto it = state.statuses.entries.find(internal_id);
  if (it == state.statuses.entries.end()) return {};
  return {it->second.full_screen, it->second.last_state, it->second.started};
}

}  // namespace pavora::engine
