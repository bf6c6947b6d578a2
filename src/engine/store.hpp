#pragma once

#include <vector>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/session.hpp"

namespace pavora::engine {

// sessions.json in app_data_dir(); never fails (missing or invalid file: empty list, and an
// invalid one is logged with the reason).
std::vector<Session> read_sessions_from_disk();
// Hands the list to the file's writer thread and returns at once; the thread replaces the file
// atomically (temporary file, fsync, rename) with the newest list handed over. An existing file
// that is not a valid list is moved aside to sessions.json.bad-<epoch ms> first. Never fails and
// reports nothing to the caller; a file moved aside or a write that failed is logged.
// read_sessions_from_disk waits for what was handed over before it.
void write_sessions_to_disk(const std::vector<Session>& list);
// Waits until every list handed over so far is on disk. Called before reading and at exit.
void flush_sessions_to_disk();

// Writes the list and emits "sessions-updated" {sessions: [...]}. Caller holds sessions_mu.
void persist_and_announce(AppHandle& app, const std::vector<Session>& list);

// Finds a record by id in a locked list; nullptr when absent.
Session* find_session(std::vector<Session>& list, std::string_view internal_id);

}  // namespace pavora::engine
