#pragma once

// The live status of each session's agent, in memory only: what its state reports say, whether
// its process still runs, and how it ended. Every change is announced as "session-status".

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app_handle.hpp"
#include "engine/json.hpp"
#include "engine/pty.hpp"
#include "engine/state_report.hpp"

namespace pavora::engine {

// starting: started, nothing reported yet; running: alive, reports nothing; working; waiting:
// blocked on the user (detail: kind, id); done: a turn ended and the user has not looked since;
// idle; exited: ended by itself (detail: code or signal) or never started (detail: error);
// stopped: we stopped it; disconnected: the connection to the host of a remote agent broke
// while the agent goes on there (detail: error, the reason to show).
enum class AgentStatus {
  Starting,
  Running,
  Working,
  Waiting,
  Done,
  Idle,
  Exited,
  Stopped,
  Disconnected
};

std::string_view status_name(AgentStatus status);

// An agent that has reported nothing this long after its start counts as one that never
// reports: it is "running" while its process lives.
inline constexpr auto kSilentAgentGrace = std::chrono::milliseconds(4000);

struct StatusEntry {
  AgentStatus status = AgentStatus::Starting;
  Json detail;                                    // null, or the status's particulars
  std::string time;                               // now_iso of the last change
  std::uint64_t generation = 0;                   // which start of the agent this entry describes
  bool full_screen = false;                       // alternate screen entered, or a report made
  std::optional<std::string> last_state;          // the last reported state, as printed
  std::chrono::steady_clock::time_point started;  // when this start of the agent began
};

// The status a report leads to, with its detail; nullopt when the report changes nothing
// (an unknown state, a "clear" for another prompt, anything after the process ended).
struct StatusChange {
  AgentStatus status;
  Json detail;
};
std::optional<StatusChange> status_after_report(const StatusEntry& current,
                                                const StateReport& report);
// The status of an ended process: stopped when we asked for it, else exited with its code or
// signal.
StatusChange status_after_exit(const pty::ExitStatus& exit);

// Told of every start of an agent and every change of its status, so that other parts can
// follow turns without reading output themselves. Called from whichever thread changed the
// status, with the table's lock held: an implementation must return at once (queue the work)
// and take no engine lock.
class AgentStatusListener {
 public:
  AgentStatusListener() = default;
  AgentStatusListener(const AgentStatusListener&) = delete;
  AgentStatusListener& operator=(const AgentStatusListener&) = delete;
  virtual ~AgentStatusListener() = default;
  virtual void agent_started(std::string_view internal_id) = 0;
  virtual void status_changed(std::string_view internal_id, AgentStatus next) = 0;
};

// The statuses of every agent started since the application began. `mu` is a leaf lock: it is
// taken after any other engine lock and nothing else is taken while it is held (events are
// emitted under it, which AppHandle allows).
struct SessionStatusTable {
  std::mutex mu;
  std::map<std::string, StatusEntry, std::less<>> entries;
  std::uint64_t next_generation = 1;
  // Set once before any agent starts; its own lock is the only one taken beneath `mu`.
  std::shared_ptr<AgentStatusListener> listener;
};

// A new start of the session's agent: "starting", and a fresh generation that the calls below
// name, so that news from a replaced process changes nothing.
std::uint64_t begin_agent_status(AppHandle& app, SessionStatusTable& table,
                                 std::string_view internal_id);
// What the output reader saw in one chunk.
void apply_agent_output(AppHandle& app, SessionStatusTable& table, std::string_view internal_id,
                        std::uint64_t generation, const std::vector<StateReport>& reports,
                        bool alternate_screen);
// The agent could not be started: "exited" with detail {"error": message}, so the session
// shows why and offers a new start. A new generation, like a start.
void note_agent_start_failure(AppHandle& app, SessionStatusTable& table,
                              std::string_view internal_id, const std::string& message);
// "starting" becomes "running" for an agent that has reported nothing within the grace.
void settle_silent_agent(AppHandle& app, SessionStatusTable& table, std::string_view internal_id,
                         std::uint64_t generation);
// `error`: what the user is told about an exit that was not asked for (detail "error").
void note_agent_exit(AppHandle& app, SessionStatusTable& table, std::string_view internal_id,
                     std::uint64_t generation, const pty::ExitStatus& exit,
                     const std::optional<std::string>& error = std::nullopt);
// The terminal of an agent on another machine ended without being asked to, by a signal or a
// broken connection: "disconnected" with detail {"error": message} when this start had reached
// the host's terminal (its screen was drawn, or it reported), as the agent then lives on there;
// else an exit with `failure` as its error, as a connection that never came up is a failure.
void note_connection_lost(AppHandle& app, SessionStatusTable& table, std::string_view internal_id,
                          std::uint64_t generation, const pty::ExitStatus& exit,
                          const std::string& message, const std::optional<std::string>& failure);
// The user has looked at the session: "done" becomes "idle". Returns true when it changed.
bool acknowledge_agent_status(AppHandle& app, SessionStatusTable& table,
                              std::string_view internal_id);
// The session is gone: its status goes without an event.
void forget_agent_status(SessionStatusTable& table, std::string_view internal_id);

// {"statuses": [event payloads]} for every session with a status, in id order.
Json session_statuses_json(SessionStatusTable& table);
// The "session-status" payload: detail, internalId, status, time.
Json status_payload(std::string_view internal_id, const StatusEntry& entry);

}  // namespace pavora::engine
