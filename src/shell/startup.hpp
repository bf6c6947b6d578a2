#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/session.hpp"

namespace pavora::shell {

// The window-independent part of the setup step, run once on the main thread before any command:
// installs the stored sessions as the in-memory list (no agent started), then creates the
// automatic session when PVR_AUTO_CREATE is exactly "1".
void run_setup_step(const std::shared_ptr<engine::AppHandle>& app,
                    const std::shared_ptr<engine::AppState>& state);

// The automatic session's payload, or nullopt when none is asked for. Arguments are the raw
// values of PVR_AUTO_CREATE and PVR_AUTO_CREATE_DIR (nullptr when unset) and the raw bytes of the
// current directory (nullopt when it cannot be read).
std::optional<engine::StartSessionPayload> auto_session_payload(
    const char* auto_create, const char* auto_create_dir, const std::optional<std::string>& cwd);

}  // namespace pavora::shell
