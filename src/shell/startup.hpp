#pragma once

#include <memory>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"

namespace pavora::shell {

// The window-independent part of the setup step, run once on the main thread before any command:
// installs the stored sessions as the in-memory list (no agent started), then creates the
// automatic session when PVR_AUTO_CREATE is exactly "1".
void run_setup_step(const std::shared_ptr<engine::AppHandle>& app,
                    const std::shared_ptr<engine::AppState>& state);

}  // namespace pavora::shell
