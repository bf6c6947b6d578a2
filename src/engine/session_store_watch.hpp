#pragma once

// Learning a fresh agent's id from its session store, and following a known conversation's
// transcript. The agent writes its thread to the store when the first prompt is sent; a screen
// it can be asked to print the id on does not exist in every version, so the store is the
// dependable source.

#include <memory>
#include <string>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/session.hpp"
#include "engine/session_store.hpp"

namespace pavora::engine {

// Called once an agent for `session` was started at `started` (and its entry installed with
// output gate `output_open`). Without an id: watches the store for the thread this agent creates,
// gives the record its id (first id wins, persisted, "sessions-updated") and then follows that
// thread's transcript from its start. With an id, started as a resume: follows the thread's
// transcript from its end at this moment. Either way, while the agent runs, a newer thread of its
// folder that match_rollout gives it (the agent began another conversation) becomes the
// record's id and the followed transcript. All of it stops when the agent is stopped; the watch
// for a first thread also stops when the record gets its id elsewhere. The store is
// $CODEX_HOME, else ~/.codex, read now.
void watch_agent_conversation(const std::shared_ptr<AppHandle>& app,
                              const std::shared_ptr<AppState>& state, const Session& session,
                              bool resume, WallClock::time_point started,
                              const std::shared_ptr<Guarded<bool>>& output_open);

}  // namespace pavora::engine
