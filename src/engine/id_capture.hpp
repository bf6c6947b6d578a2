#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"

namespace pavora::engine {

// The agent's session id as it prints it: a UUID, any letter case, no anchors or word
// boundaries.
inline constexpr std::string_view kAgentIdPattern =
    "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";

// Finds the leftmost id in everything fed to it, chunk by chunk, in time linear in the output
// and memory bounded by one chunk: each chunk is searched together with only the last 35
// bytes before it (an id is 36 ASCII bytes, so one that spans the boundary starts there).
// A match right after a "/" is a folder or file name in a path (the agent shows its working
// folder at start), not the agent's id, and is passed over. After the first id it is done and
// keeps nothing. One per output reader; not thread-safe.
class IdScanner {
 public:
  // The id once it is complete in the text fed so far; nullopt before, and after it was found.
  std::optional<std::string> feed(std::string_view chunk);
  bool done() const { return done_; }

  static constexpr std::size_t kCarry = 35;

 private:
  std::string carry_;
  char before_carry_ = '\0';  // the byte before carry_, NUL at the start of the output
  bool done_ = false;
};

// Gives the session its agent id when it has none yet (letter case kept), then persists and
// announces the list. A record that already has an id, or is gone, is left alone. Takes
// sessions_mu; returns true when the record changed.
bool record_agent_id(AppHandle& app, AppState& state, std::string_view internal_id,
                     const std::string& agent_id);

// Moves the session from thread `from` to thread `to` (the agent began another conversation), then
// persists and announces the list. Left alone: a record that is gone or no longer in `from`, and
// a thread another session already has. Takes sessions_mu; returns true when the record changed.
bool move_agent_to_thread(AppHandle& app, AppState& state, std::string_view internal_id,
                          const std::string& from, const std::string& to);

// Typed into a fresh agent so that it prints its id: three writes, then a flush.
inline constexpr std::string_view kStatusRequest[] = {"\r", "/status\r\n", "\r"};

// The status poller of one fresh agent, on its own thread: after the first delay, up to three
// requests until the record has an id (timings in timing.hpp), each with its log line and its
// renderer.log line. It asks only the terminal `writer` belongs to, and ends as soon as that
// terminal is stopped or replaced (a null `writer` asks nothing).
void start_status_poller(std::shared_ptr<AppState> state, std::string internal_id,
                         std::shared_ptr<TerminalInput> writer);

}  // namespace pavora::engine
