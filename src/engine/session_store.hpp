#pragma once

// The agent's own session store: Codex writes each conversation ("thread") to
// $CODEX_HOME/sessions/YYYY/MM/DD/rollout-<creation time>-<uuid>.jsonl once its first prompt is
// sent. The file's first line is {"type":"session_meta","payload":{"id":…,"cwd":…,
// "timestamp":<creation>,…}}, and the conversation is appended to it line by line. This file
// holds the pure parts: where the store is, reading a rollout's first line, and deciding which
// waiting session a new thread belongs to.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavora::engine {

using WallClock = std::chrono::system_clock;
// The most seconds from 1970 the clock holds either way: its ticks are small, so it spans only
// the years 1678 to 2262. A count beyond is no time it can show.
inline constexpr long long kWallClockSpanSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(WallClock::duration::max()).count();

// $CODEX_HOME when set and not empty, else <home>/.codex.
std::filesystem::path codex_home(const char* codex_home_env, const std::filesystem::path& home);
// <codex home>/sessions
std::filesystem::path codex_sessions_dir(const std::filesystem::path& codex_home);
// The store this process's environment names: $CODEX_HOME/sessions, else $HOME/.codex/sessions.
std::filesystem::path codex_sessions_dir_from_env();
// Calls `visit` with each rollout file under the store's YYYY/MM/DD folders (nothing deeper
// belongs to the store), in folder order, until it returns false. Unreadable folders are
// skipped. Blocks on the file system; takes no lock.
void for_each_rollout(const std::filesystem::path& sessions_dir,
                      const std::function<bool(const std::filesystem::path&)>& visit);

// The first line of a rollout is about 22 KB; anything far beyond that is not one we can use.
inline constexpr std::size_t kRolloutFirstLineLimit = 1024 * 1024;

enum class FirstLine { Complete, Incomplete, TooLong, Unreadable };
struct FirstLineRead {
  FirstLine kind = FirstLine::Unreadable;
  std::string text;  // the line without its end, when Complete
};
// Reads at most `limit` bytes of `path` looking for the end of the first line. Incomplete: the
// file ends before a line end (still being written); TooLong: no line end within the limit.
FirstLineRead read_first_line(const std::filesystem::path& path,
                              std::size_t limit = kRolloutFirstLineLimit);

struct RolloutMeta {
  std::string id;
  std::string cwd;
  WallClock::time_point created;
};
// The session_meta of a rollout's first line; nullopt for anything else, an id that is not
// an agent id (is_agent_id) included.
std::optional<RolloutMeta> parse_rollout_meta(std::string_view first_line);
// "2026-12-15T11:05:40.072Z" (fraction and zone optional, offsets allowed) as a time point.
std::optional<WallClock::time_point> parse_rfc3339(std::string_view text);

// True for a file name of the form rollout-<…>.jsonl.
bool is_rollout_file_name(std::string_view name);
// True for a rollout file name that ends in -<id>.jsonl.
bool rollout_file_has_id(std::string_view name, std::string_view id);

// A session whose agent runs in a folder: either still waiting for its first thread to appear
// (`thread` empty) or in a known thread, whose agent may begin another one (Codex's "/new").
struct WaitingAgent {
  std::string internal_id;
  std::string working_dir;  // as the agent reports it: absolute, normalised
  WallClock::time_point started;
  std::optional<std::string> thread = std::nullopt;
};

// Two agents of one folder started this close together cannot be told apart by time.
inline constexpr auto kAmbiguousStartWindow = std::chrono::seconds(5);

// The session a new thread belongs to, among the agents of the thread's folder that started
// before the thread was created. An agent waiting for its first thread comes first: the one
// that started last, none when another waiting one started within kAmbiguousStartWindow
// before it (either could have made it). With none waiting, the one agent there that is in a
// thread already (it began another); none when there are several. A thread some agent is
// known to be in is nobody's new thread.
std::optional<std::string> match_rollout(const RolloutMeta& meta,
                                         const std::vector<WaitingAgent>& agents);
// match_rollout with the thread's folder given in the agents' form (for a store on another
// machine, whose folders cannot be resolved here).
std::optional<std::string> match_rollout(const RolloutMeta& meta, std::string_view folder,
                                         const std::vector<WaitingAgent>& agents);

// The folder as the agent reports it: absolute, lexically normal, symbolic links resolved where
// the folder exists, no trailing separator.
std::string agent_folder_form(const std::string& working_dir);

}  // namespace pavora::engine
