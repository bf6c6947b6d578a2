#pragma once

#include <memory>
#include <string_view>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/responses.hpp"
#include "engine/session.hpp"

namespace pavora::engine {

// Runs payload.command through "sh -lc" in a task terminal "task-<ms>" (unique): on this
// computer, or for a task of a remote session on its host, in the session's folder, through
// ssh over the shared connection. A command or folder holding a NUL is refused (ok false).
StartTaskResponse start_terminal_task(const std::shared_ptr<AppHandle>& app,
                                      const std::shared_ptr<AppState>& state,
                                      const StartTaskPayload& payload);
// Stops the terminal and deletes its output log; always ok.
CommandResponse stop_terminal_task(AppState& state, std::string_view internal_id);

}  // namespace pavora::engine
