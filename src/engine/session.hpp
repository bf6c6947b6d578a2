#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json.hpp"

namespace pavora::engine {

inline constexpr std::uint64_t kDefaultStreamIntervalMs = 4000;

// The git worktree a session was created in: its folder, the branch checked out there and the
// main folder of the repository it belongs to. Stored as the optional keys worktree_path,
// worktree_branch and worktree_repo, written only when present, so lists without worktree
// sessions read and write exactly as before.
struct SessionWorktree {
  std::string path;
  std::string branch;
  std::string repo;
  // The revision the branch was made from: a branch or tag by its name as given, anything else
  // (a detached folder, "HEAD~1") by its commit id; empty in records written before it was kept
  // (key worktree_base).
  std::string base;

  bool operator==(const SessionWorktree&) const = default;
};

// One managed agent session. Its JSON form (to_json) is the same on disk, in command results
// and in events: snake_case keys in declaration order.
struct Session {
  std::string internal_id;
  std::optional<std::string> codex_id;
  std::string label;
  std::string created_at;
  std::string last_used_at;
  std::string working_dir;
  std::string mode;
  bool auto_bootstrap = false;
  bool search_enabled = false;
  bool auto_run_tabs = false;
  bool run_tabs_instructed = false;
  bool stream_run_output = false;
  std::uint64_t stream_interval_ms = kDefaultStreamIntervalMs;
  bool stream_errors_only = false;
  // Set only for a session created in a git worktree of its own; absent keys on disk.
  std::optional<SessionWorktree> worktree;
  // The host the agent runs on, as the user typed it; absent for this computer (and absent on
  // disk, so lists of local sessions read and write exactly as before).
  std::optional<std::string> remote;

  bool operator==(const Session&) const = default;
};

// True for a thread id in the form the agent writes: a UUID, 8-4-4-4-12 hexadecimal digits (any
// letter case). Nothing else may stand for a thread: the id goes into the agent's argument list.
bool is_agent_id(std::string_view id);
inline constexpr const char* kInvalidAgentId =
    "The Codex id must be a UUID such as 0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b.";

// Keys in the stored order.
Json to_json(const Session& s);
Json to_json(const std::vector<Session>& list);
// A stored record; nullopt when a required key is missing or a value has the wrong type.
// Unknown keys are ignored.
std::optional<Session> session_from_json(const Json& j);
// A whole list; nullopt unless j is an array of valid records.
std::optional<std::vector<Session>> sessions_from_json(const Json& j);

// Argument record of session creation (decoded by the command layer).
struct CodexProjectConfig {
  std::string project_name;
  Json integrations;
};

struct StartSessionPayload {
  std::string label;
  std::string working_dir;
  std::string mode;
  bool auto_bootstrap = false;
  bool search_enabled = false;
  bool auto_run_tabs = false;
  bool stream_run_output = false;
  std::uint64_t stream_interval_ms = kDefaultStreamIntervalMs;
  bool stream_errors_only = false;
  std::optional<std::string> codex_id;
  // The first message, typed into the new agent once it is ready when `auto_bootstrap` is set.
  // Not stored: it belongs to the first start only.
  std::optional<std::string> bootstrap_prompt;
  std::optional<CodexProjectConfig> integrations_config;  // accepted, not used by the engine
  // Set by the worktree command after it created the worktree; never decoded from a payload.
  std::optional<SessionWorktree> worktree;
  // Another machine to run the agent on ([user@]host[:port] or a Host from ~/.ssh/config).
  std::optional<std::string> remote;
};

// Argument record of task start.
struct StartTaskPayload {
  std::string command;
  std::string working_dir;
  std::optional<std::string> label;
  std::optional<std::string> owner_session_id;
};

// UTC RFC 3339 text ending in "+00:00"; the fraction has 0, 3, 6 or 9 digits, as few as
// represent the time exactly.
std::string format_iso(std::chrono::system_clock::time_point t);
std::string now_iso();

// Milliseconds since the Unix epoch, 0 before it.
std::uint64_t epoch_millis(std::chrono::system_clock::time_point t);

}  // namespace pavora::engine
