#pragma once

// Run requests from the agent's transcript (its rollout file in the session store) rather than
// from its screen: the agent draws with cursor addressing and repaints its history, so screen
// bytes hold each answer many times over and broken up; the transcript holds each answer once,
// as written.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"

namespace pavora::engine {

inline constexpr std::string_view kRunMarker = "[PVR_RUN]";

// The command of one text line that begins with the run marker (any letter case), after
// optional white space and at most one bullet ("›", ">", "•" or "-", optionally followed by
// white space); nullopt for other lines and for an empty command.
std::optional<std::string> run_command_in_line(std::string_view line);
// The run requests of one transcript line: the assistant message's output_text parts, line by
// line. Any other line, or one that is not well-formed JSON, gives none.
std::vector<std::string> run_requests_in_transcript_line(std::string_view line);

// Splits appended transcript bytes into whole lines and hands each one on as soon as its end is
// fed, carrying only a partial last line to the next feed. A line longer than `max_line` is
// skipped whole (its start and its rest), so memory stays bounded however the file grows.
class LineSplitter {
 public:
  // Called once per complete line, without its line end; the view lives only during the call.
  using LineHandler = std::function<void(std::string_view line)>;

  explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}
  void feed(std::string_view bytes, const LineHandler& on_line);

 private:
  std::size_t max_line_;
  std::string partial_;
  bool skipping_ = false;
};

// The file to follow for `rollout`: the regular file it is or, through symbolic links, names,
// when that file lies inside `sessions_dir` (both compared resolved); nullopt for anything else
// (a link out of the store, a fifo, a folder, a missing file).
std::optional<std::filesystem::path> followable_rollout(const std::filesystem::path& sessions_dir,
                                                        const std::filesystem::path& rollout);

// Follows the session's rollout file from `offset` (its size when the agent started, 0 for a
// thread created by this agent) and emits "agent-run-request" {command, internalId} for each
// run request appended, until the agent is stopped (its output gate closes) or a newer follower
// of the same session starts. Every whole line also goes to the usage table of `state` while
// it exists. On its own thread; polls the file's size.
//
// The page hears "agent-transcript" {following, internalId}: true when a follower starts, false
// when the session's current follower ends; a follower that was replaced says nothing more, so
// the last word the page hears is always the current follower's. A rollout that
// followable_rollout refuses is not followed and nothing is announced.
void follow_agent_transcript(std::shared_ptr<AppHandle> app, std::weak_ptr<AppState> state,
                             std::string internal_id, const std::filesystem::path& sessions_dir,
                             const std::filesystem::path& rollout, std::uint64_t offset,
                             std::weak_ptr<Guarded<bool>> output_open);

// Hands what a transcript gained since the last call to `feed`, in order, while `current` holds;
// keeps its own place. Reads nothing when the transcript cannot be read now (the next poll
// tries again).
using TranscriptReader = std::function<void(const std::function<void(std::string_view)>& feed,
                                            const std::function<bool()>& current)>;
// follow_agent_transcript's following, with the transcript read by `read` every `poll` (a file
// on another machine, read over its connection). `description` names it in the log.
void follow_transcript(std::shared_ptr<AppHandle> app, std::weak_ptr<AppState> state,
                       std::string internal_id, std::string description, TranscriptReader read,
                       std::chrono::milliseconds poll, std::weak_ptr<Guarded<bool>> output_open);

// The sessions whose transcripts are followed now, sorted: what the "agent-transcript" events
// announced, for a page that was loaded after they went out. Any thread.
std::vector<std::string> followed_transcripts();

// Finds the rollout file of thread `id` under the store's sessions folder, the newest by name
// when it has several; nullopt when absent.
std::optional<std::filesystem::path> find_rollout(const std::filesystem::path& sessions_dir,
                                                  std::string_view id);

}  // namespace pavora::engine
