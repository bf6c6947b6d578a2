#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/json.hpp"
#include "engine/responses.hpp"
#include "engine/session.hpp"

namespace pavora::shell {

// Bodies of the session commands. All run on the main thread, one at a time, except that the
// worktree commands' work calls delete_session (and the engine's session creation) from a
// command worker; all take the AppState locks in the one order: sessions_mu, then ptys_mu, then
// an entry's own. Commands that
// change a record set last_used_at, write the whole list and emit "sessions-updated" while
// still holding sessions_mu, so engine threads never see a half-applied change.
using AppPtr = std::shared_ptr<engine::AppHandle>;
using StatePtr = std::shared_ptr<engine::AppState>;

Json load_sessions(engine::AppState& state);
// The user sent a prompt or the agent was resumed: last_used_at moves, persisted and announced.
// Unknown ids (tasks) do nothing.
void note_session_used(engine::AppHandle& app, engine::AppState& state, std::string_view id);
engine::CommandResponse resume_session(const AppPtr& app, const StatePtr& state,
                                       std::string_view id);
engine::CommandResponse restart_session(const AppPtr& app, const StatePtr& state,
                                        std::string_view id);
// Keeps the session's agent running: attached when it lives; otherwise starts it, resumed when
// its id is known, else fresh (`fresh` true). A failed start answers ok false with the start's
// message and `startFailed` true. Like resume_session, answers "Session not found" (and stops
// the agent it started) when the session was deleted while its agent started.
Json ensure_session_running(const AppPtr& app, const StatePtr& state, std::string_view id);
Json inspect_sessions(engine::AppState& state);
engine::CommandResponse change_session_mode(const AppPtr& app, const StatePtr& state,
                                            std::string_view id, const std::string& mode);
engine::CommandResponse change_session_search(const AppPtr& app, const StatePtr& state,
                                              std::string_view id, bool search_enabled);
engine::CommandResponse change_session_working_dir(const AppPtr& app, const StatePtr& state,
                                                   std::string_view id,
                                                   const std::string& working_dir);
engine::CommandResponse change_session_auto_run_tabs(const AppPtr& app, const StatePtr& state,
                                                     std::string_view id, bool enabled);
engine::CommandResponse rename_session(engine::AppHandle& app, engine::AppState& state,
                                       std::string_view id, const std::string& label);
engine::CommandResponse delete_session(engine::AppHandle& app, engine::AppState& state,
                                       std::string_view id);
engine::CommandResponse stop_all_sessions(engine::AppState& state);

inline constexpr const char* kSessionNotFound = "Session not found";

}  // namespace pavora::shell
