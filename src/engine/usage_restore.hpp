#pragma once

#include <memory>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"

namespace pavora::engine {

// Shows the latest usage of every stored session whose thread is known, as soon as the app
// starts: finds each thread's transcript in the agent's session store ($CODEX_HOME, else
// ~/.codex) with one walk and reads its end (read_latest_usage). On its own thread; announces
// what it finds like live news, but never over news that arrived first.
void restore_usage_at_start(const std::shared_ptr<AppHandle>& app,
                            const std::shared_ptr<AppState>& state);

}  // namespace pavora::engine
