#pragma once

#include <chrono>
#include <memory>
#include <optional>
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
// How long a start waits for the login shell's PATH when the agent is not found without it.
inline constexpr auto kLoginPathWait = std::chrono::seconds(6);

// Starts the session's agent in a new 80x24 pseudo-terminal, inserts its entry, emits
// "terminal-reset" and starts the output reader (and the status poller when !resume, the run-tab
// instructor when due). The program is PAVORA_CODEX, else the Codex command setting, else
// "codex" along the child PATH. Returns why the agent could not be started, nullopt when it
// runs; a failure is also logged and announced as the session's status ("exited" with the
// error), and nothing is inserted then. A resume with an id that is_agent_id refuses is not
// attempted, nor one whose folder holds a NUL character.
std::optional<std::string> spawn_session_pty(const std::shared_ptr<AppHandle>& app,
                                             const std::shared_ptr<AppState>& state,
                                             const Session& session, bool resume);
inline constexpr const char* kFolderHoldsNul = "The folder name holds a NUL character.";
// Why a session cannot be created from `payload`; nullopt when it can.
std::optional<std::string> payload_error(const StartSessionPayload& payload);
// Refuses a payload that payload_error refuses (ok false, its error, nothing created). Else
// creates the record ("local-<ms>", the next free millisecond when taken), persists it, starts
// its agent (resume exactly when the payload has a codex_id) and announces the list; when the
// agent cannot be started, or its first message cannot be sent, the record stays and the answer
// is ok false with the new id and why.
StartTaskResponse create_session_from_payload(const std::shared_ptr<AppHandle>& app,
                                              const std::shared_ptr<AppState>& state,
                                              const StartSessionPayload& payload);

}  // namespace pavora::engine
