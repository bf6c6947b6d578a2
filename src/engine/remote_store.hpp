#pragma once

// The session store of an agent that runs on another machine, read over the session's shared
// connection: what the host's shell runs to list the store's day folders, to read a rollout's
// first line and to read a transcript from an offset, each bounded, and how their answers are
// read. Pure: builds the commands (every name quoted for the host's shell) and parses answers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavora::engine {

// Rollout names a listing gives at most, and what one read of a transcript brings at most.
inline constexpr std::size_t kRemoteListedRollouts = 1000;
inline constexpr std::size_t kRemoteReadChunk = std::size_t{512} * 1024;

// What the host's shell runs to answer its clock, in seconds since the epoch.
std::string remote_clock_command();
// Lists the rollout files of the store's day folders `days` ("YYYY/MM/DD"), one path relative to
// the store a line. A host without a store lists nothing.
std::string remote_list_rollouts_command(const std::vector<std::string>& days);
// The first line of a rollout (at most `limit` bytes of it).
std::string remote_first_line_command(std::string_view rollout, std::size_t limit);
// Each rollout file of thread `id` as "<size> <path>" a line.
std::string remote_find_rollout_command(std::string_view id);
// At most `limit` bytes of a rollout from byte `offset` on.
std::string remote_read_command(std::string_view rollout, std::uint64_t offset, std::size_t limit);

// The day folders ("YYYY/MM/DD", UTC dates) a thread made on a host whose clock said
// `host_started` can be in, a day either side for the host's own time zone.
std::vector<std::string> remote_day_folders(std::chrono::system_clock::time_point host_started,
                                            std::chrono::system_clock::time_point host_now);

// The rollout paths of a listing: "YYYY/MM/DD/rollout-….jsonl" lines only, the last
// kRemoteListedRollouts of them at most (the newest).
std::vector<std::string> parse_rollout_listing(std::string_view out);

struct RemoteRollout {
  std::string path;  // relative to the store
  std::uint64_t size = 0;
};
// A host's answer that is one count of seconds since the epoch (remote_clock_command,
// remote_session_created_command), line end allowed; nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> parse_host_time(std::string_view out);

// The newest (by name) of the files remote_find_rollout_command listed; nullopt for none.
std::optional<RemoteRollout> parse_found_rollout(std::string_view out);

// The folder as a host's agent reports it, for folders named without symbolic links: lexically
// normal, no trailing separator.
std::string remote_folder_form(std::string_view folder);

}  // namespace pavora::engine
