#pragma once

// Commands for sessions whose agent runs on another machine, run through the system's ssh
// client over the connection the session's terminal shares (never asking a question: a host
// that needs an answer fails instead, and the session's terminal is where it is answered).

#include <chrono>
#include <string>

#include "engine/json.hpp"
#include "engine/session.hpp"

namespace pavora::shell {

inline constexpr auto kRemoteCommandLimit = std::chrono::seconds(20);
// Names listed by a folder check, at most.
inline constexpr int kRemoteListLimit = 200;

// {"ok": true, "entries": [names, folders ending in "/"], "truncated": bool} for a folder on
// the host, or {"ok": false, "error": why}. Blocks up to kRemoteCommandLimit: run off the main
// thread.
Json check_remote_folder(const std::string& remote, const std::string& folder);

// {"hosts": [names]}: the Host entries of the user's ~/.ssh/config and the files it includes,
// for the host field to offer. Reads files: run off the main thread.
Json list_ssh_hosts();

// Lets the engine read the session stores of remote agents through run_on_host's ssh: called
// once at start-up.
void install_host_runner();

// Ends a deleted session's agent on its host (its tmux session), in the background; what
// happens is logged. Does nothing for a session on this computer.
void end_remote_agent_later(const engine::Session& session);

}  // namespace pavora::shell
