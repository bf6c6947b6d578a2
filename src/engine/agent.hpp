#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/responses.hpp"
#include "engine/session.hpp"

namespace pavora::engine {

// Arguments after "codex": [resume <id>] [--dangerously-bypass-approvals-and-sandbox] [--search]
// -C <working_dir>.
std::vector<std::string> build_agent_args(const Session& s, bool resume);
// Starts the session's agent in a new 80x24 pseudo-terminal, inserts its entry, emits
// "terminal-reset" and starts the output reader (and the status poller when !resume, the run-tab
// instructor when due). Failures are logged only.
void spawn_session_pty(const std::shared_ptr<AppHandle>& app,
                       const std::shared_ptr<AppState>& state, const Session& session, bool resume);
// Creates the record ("local-<ms>", the next free millisecond when taken), persists it, starts
// its agent (resume exactly when the payload has a codex_id) and announces the list.
StartTaskResponse create_session_from_payload(const std::shared_ptr<AppHandle>& app,
                                              const std::shared_ptr<AppState>& state,
                                              const StartSessionPayload& payload);

}  // namespace pavora::engine
