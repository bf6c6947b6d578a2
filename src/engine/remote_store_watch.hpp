#pragma once

// Learning the id of an agent that runs on another machine, and following its transcript, from
// the session store on that machine: read over the session's shared ssh connection with
// bounded commands (remote_store.hpp), polled, as nothing there can tell us of a change.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/session.hpp"
#include "engine/session_store.hpp"

namespace pavora::engine {

// What a command on a host answered: its exit status (-1 when it could not be run or did not
// end in time) and standard output.
struct HostAnswer {
  int status = -1;
  std::string out;
};
// Runs `command` (a remote_*_command) on the host `remote` (as the user typed it) without ever
// asking a question, standard output kept up to `max_out` bytes; blocks up to its time limit.
using HostRunner = std::function<HostAnswer(const std::string& remote, const std::string& command,
                                            std::size_t max_out)>;
// Set once at start-up, before any agent starts; without it remote stores are not read.
void set_host_runner(HostRunner runner);

// watch_agent_conversation for a session on another machine: without an id, looks in the host's
// store for the thread its agent makes (a rollout of its folder created since it started), gives
// the record its id and follows that transcript from its start; with an id, started as a resume
// or an attach, follows the thread's transcript from its end. Stops when the agent's terminal
// ends. On threads of its own.
void watch_remote_conversation(const std::shared_ptr<AppHandle>& app,
                               const std::shared_ptr<AppState>& state, const Session& session,
                               bool resume, WallClock::time_point started,
                               const std::shared_ptr<Guarded<bool>>& output_open);

}  // namespace pavora::engine
