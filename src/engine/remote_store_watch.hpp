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

// watch_agent_conversation for a session on another machine. Threads of its agent are those of
// its folder made since its tmux session was (by the host's clock), so an agent attached again
// after a restart, whose thread predates the attach, is found as well as a fresh one. Without an
// id: the thread it made gives the record its id and its transcript is followed (from its start
// when it began after this attach, else from its end, its latest usage shown). With an id: that
// thread's transcript is followed from its end, its latest usage shown. Either way, while the
// agent runs, a newer thread of its folder that match_rollout gives it among the remote agents
// of the same host (it began another conversation) becomes the record's id and the followed
// transcript. Stops when the agent's terminal ends or the record goes. On threads of its own.
void watch_remote_conversation(const std::shared_ptr<AppHandle>& app,
                               const std::shared_ptr<AppState>& state, const Session& session,
                               bool resume, WallClock::time_point started,
                               const std::shared_ptr<Guarded<bool>>& output_open);

}  // namespace pavora::engine
