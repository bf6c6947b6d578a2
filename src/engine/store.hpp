#pragma once

#include <vector>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/session.hpp"

namespace pavora::engine {

// sessions.json in app_data_dir(); never fails (missing or invalid file: empty list).
std::vector<Session> read_sessions_from_disk();
// Atomic replace (temporary file, flush, rename). An existing file that is not a valid list is
// moved aside to sessions.json.bad-<epoch ms> first. Never fails, reports nothing.
void write_sessions_to_disk(const std::vector<Session>& list);

// Writes the list and emits "sessions-updated" {sessions: [...]}. Caller holds sessions_mu.
void persist_and_announce(AppHandle& app, const std::vector<Session>& list);

// Finds a record by id in a locked list; nullptr when absent.
Session* find_session(std::vector<Session>& list, std::string_view internal_id);

}  // namespace pavora::engine
