#pragma once

// What a caller that types into an agent needs to know first: whether the agent has taken over
// its terminal (switched to the alternate screen, or made a state report) and the state it last
// reported. An agent that is not full-screen yet is still starting up or on a screen (sign-in,
// trust prompt) where typed text does harm.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "engine/app_state.hpp"

namespace pavora::engine {

struct AgentScreenState {
  bool full_screen = false;
  std::optional<std::string> last_state;  // "idle", "working", "blocked", ... as printed
  std::optional<std::chrono::steady_clock::time_point> started;  // of this agent process
};

// Of the session's current agent process; all false and empty for an id that has none yet.
// Takes only the status table's leaf lock; any thread.
AgentScreenState agent_screen_state(AppState& state, std::string_view internal_id);

}  // namespace pavora::engine
