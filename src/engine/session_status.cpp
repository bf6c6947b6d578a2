/*
 * Keeps the current status of each session's agent in a shared table and announces changes as
 * "session-status" events. A start creates an entry and hands out a generation number; output,
 * settling and exit calls bring that number back, and are ignored once a newer start has replaced
 * the entry. Pure functions work out the next status from a report or an exit, and one helper
 * stores and announces it. Access to the table happens under its mutex, with events emitted while
 * it is held, so they go out in the order of the changes.
 */
#include "engine/session_status.hpp"

#include "engine/log.hpp"
#include "engine/session.hpp"

namespace pavora::engine {
namespace {

bool has_ended(AgentStatus s) {
  return s == AgentStatus::Exited || s == AgentStatus::Stopped || s == AgentStatus::Disconnected;
}

// The entry of this start of the agent, or null when a newer start replaced it.
StatusEntry* current_entry(SessionStatusTable& table, std::string_view id,
                           std::uint64_t generation) {
  // The id alone is not enough: if generation 4 was replaced by 5, late output still carrying 4
  // must not alter the new agent's entry.
  auto it = table.entries.find(id);
  if (it == table.entries.end() || it->second.generation != generation) return nullptr;
  return &it->second;
}

// Stores the change and announces it; a change to what is already there is no change.
void change(AppHandle& app, SessionStatusTable& table, std::string_view id, StatusEntry& entry,
            StatusChange next) {
  // The caller must hold table.mu, as both the entry and the listener are used here. Returning
  // early also keeps the old time, so a repeated report does not make the status look newer.
  if (entry.status == next.status && entry.detail == next.detail) return;
  const bool new_status = entry.status != next.status;
  entry.status = next.status;
  entry.detail = std::move(next.detail);
  entry.time = now_iso();
  app.emit("session-status", status_payload(id, entry));
  // The listener hears of status changes only. Going from one prompt to another while Waiting
  // changes the detail, so it emits an event but does not call the listener.
  if (new_status && table.listener) table.listener->status_changed(id, entry.status);
}

}  // namespace

std::string_view status_name(AgentStatus status) {
  switch (status) {
    case AgentStatus::Starting:
      return "starting";
    case AgentStatus::Running:
      return "running";
    case AgentStatus::Working:
      return "working";
    case AgentStatus::Waiting:
      return "waiting";
    case AgentStatus::Done:
      return "done";
    case AgentStatus::Idle:
      return "idle";
    case AgentStatus::Exited:
      return "exited";
    case AgentStatus::Stopped:
      return "stopped";
    case AgentStatus::Disconnected:
      return "disconnected";
  }
  return "running";
}

// Decides without touching the table; nullopt means that the report leaves the entry's status and
// detail alone.
std::optional<StatusChange> status_after_report(const StatusEntry& current,
                                                const StateReport& report) {
  // The last words of a process may be read after its end was noticed; they change nothing.
  if (has_ended(current.status)) return std::nullopt;
  const std::string& s = report.state;
  if (s == "working") return StatusChange{AgentStatus::Working, nullptr};
  if (s == "idle") return StatusChange{AgentStatus::Idle, nullptr};
  if (s == "done") return StatusChange{AgentStatus::Done, nullptr};
  if (s == "blocked") {
    Json detail = Json::object();
    detail["id"] = report.field("id");
    detail["kind"] = report.field("kind");
    return StatusChange{AgentStatus::Waiting, std::move(detail)};
  }
  if (s == "clear") {
    // "clear:id=X" withdraws the prompt X only; a bare "clear" withdraws whatever was said.
    std::string_view id = report.field("id");
    if (!id.empty()) {
      // With prompt 7 showing, a clear for id 7 leads to Running, while one for id 8 is ignored,
      // so a late withdrawal cannot hide a newer prompt.
      bool same_prompt = current.status == AgentStatus::Waiting && current.detail.is_object() &&
                         current.detail.value("id", "") == id;
      if (!same_prompt) return std::nullopt;
    }
    return StatusChange{AgentStatus::Running, nullptr};
  }
  // An unrecognised state word changes no status, although apply_agent_output has by then noted it
  // in last_state.
  return std::nullopt;
}

StatusChange status_after_exit(const pty::ExitStatus& exit) {
  // Tested first, so an agent that was asked to stop counts as Stopped even if a signal ended it.
  // Otherwise the detail holds either the signal or the code, never both; a clean end gives
  // {"code": 0}.
  if (exit.requested) return {AgentStatus::Stopped, nullptr};
  Json detail = Json::object();
  if (exit.signal != 0) {
    detail["signal"] = exit.signal;
  } else {
    detail["code"] = exit.code;
  }
  return {AgentStatus::Exited, std::move(detail)};
}

Json status_payload(std::string_view internal_id, const StatusEntry& entry) {
  Json j = Json::object();
  j["detail"] = entry.detail;
  j["internalId"] = internal_id;
  j["status"] = status_name(entry.status);
  j["time"] = entry.time;
  return j;
}

// The caller must keep the returned generation and pass it to the later calls about this start.
std::uint64_t begin_agent_status(AppHandle& app, SessionStatusTable& table,
                                 std::string_view internal_id) {
  std::lock_guard lock(table.mu);
  StatusEntry entry;
  entry.generation = table.next_generation++;
  entry.time = now_iso();
  entry.started = std::chrono::steady_clock::now();
  auto& slot =
      table.entries.insert_or_assign(std::string(internal_id), std::move(entry)).first->second;
  app.emit("session-status", status_payload(internal_id, slot));
  if (table.listener) table.listener->agent_started(internal_id);
  return slot.generation;
}

void note_agent_start_failure(AppHandle& app, SessionStatusTable& table,
                              std::string_view internal_id, const std::string& message) {
  std::lock_guard lock(table.mu);
  StatusEntry entry;
  // A failed start also uses up a generation, so late calls from the agent that ran before it no
  // longer match.
  entry.generation = table.next_generation++;
  entry.status = AgentStatus::Exited;
  entry.detail = Json::object();
  entry.detail["error"] = message;
  entry.time = now_iso();
  entry.started = std::chrono::steady_clock::now();
  auto& slot =
      table.entries.insert_or_assign(std::string(internal_id), std::move(entry)).first->second;
  app.emit("session-status", status_payload(internal_id, slot));
}

void apply_agent_output(AppHandle& app, SessionStatusTable& table, std::string_view internal_id,
                        std::uint64_t generation, const std::vector<StateReport>& reports,
                        bool alternate_screen) {
  std::lock_guard lock(table.mu);
  StatusEntry* entry = current_entry(table, internal_id, generation);
  if (!entry) return;
  // Set by the first report or use of the alternate screen and not cleared here afterwards;
  // note_connection_lost relies on it to tell an agent that had come up from one that had not.
  if (alternate_screen || !reports.empty()) entry->full_screen = true;
  for (const auto& report : reports) {
    entry->last_state = report.state;
    // Each report is judged against the status left by the one before it, so "blocked" followed by
    // a bare "clear" in one batch announces waiting and then running.
    if (auto next = status_after_report(*entry, report)) {
      change(app, table, internal_id, *entry, std::move(*next));
    }
  }
}

void settle_silent_agent(AppHandle& app, SessionStatusTable& table, std::string_view internal_id,
                         std::uint64_t generation) {
  std::lock_guard lock(table.mu);
  StatusEntry* entry = current_entry(table, internal_id, generation);
  // Only an agent still Starting is moved on; one that has already reported, say, working keeps
  // that status.
  if (!entry || entry->status != AgentStatus::Starting) return;
  change(app, table, internal_id, *entry, {AgentStatus::Running, nullptr});
}

void note_agent_exit(AppHandle& app, SessionStatusTable& table, std::string_view internal_id,
                     std::uint64_t generation, const pty::ExitStatus& exit,
                     const std::optional<std::string>& error) {
  std::lock_guard lock(table.mu);
  StatusEntry* entry = current_entry(table, internal_id, generation);
  if (!entry) return;
  if (exit.requested) {
    app_log()->info("Codex session stopped internal_id={}", internal_id);
  } else if (exit.signal != 0) {
    app_log()->warn("Codex session ended by signal internal_id={} signal={}", internal_id,
                    exit.signal);
  } else {
    app_log()->info("Codex session exited internal_id={} code={}", internal_id, exit.code);
  }
  StatusChange next = status_after_exit(exit);
  // The error goes only with Exited; after a requested stop it is dropped and the detail stays
  // null.
  if (error && next.status == AgentStatus::Exited) next.detail["error"] = *error;
  change(app, table, internal_id, *entry, std::move(next));
}

void note_connection_lost(AppHandle& app, SessionStatusTable& table, std::string_view internal_id,
                          std::uint64_t generation, const pty::ExitStatus& exit,
                          const std::string& message, const std::optional<std::string>& failure) {
  std::lock_guard lock(table.mu);
  StatusEntry* entry = current_entry(table, internal_id, generation);
  if (!entry) return;
  StatusChange next = status_after_exit(exit);
  // An agent seen on its full screen had been reached, so a broken connection says nothing of its
  // end and it becomes Disconnected. Otherwise the exit status stands, with `failure` added to its
  // detail when given.
  if (entry->full_screen) {
    app_log()->warn("Lost the connection to the agent of internal_id={} (signal={} code={})",
                    internal_id, exit.signal, exit.code);
    next = {AgentStatus::Disconnected, Json{{"error", message}}};
  } else {
    app_log()->warn("The agent's connection of internal_id={} failed (signal={} code={})",
                    internal_id, exit.signal, exit.code);
    if (failure) next.detail["error"] = *failure;
  }
  change(app, table, internal_id, *entry, std::move(next));
}

bool acknowledge_agent_status(AppHandle& app, SessionStatusTable& table,
                              std::string_view internal_id) {
  std::lock_guard lock(table.mu);
  auto it = table.entries.find(internal_id);
  // Only Done can be acknowledged; an unknown id or any other status returns false and announces
  // nothing. No generation is needed, since this acts on whichever start is current.
  if (it == table.entries.end() || it->second.status != AgentStatus::Done) return false;
  change(app, table, internal_id, it->second, {AgentStatus::Idle, nullptr});
  return true;
}

void forget_agent_status(SessionStatusTable& table, std::string_view internal_id) {
  std::lock_guard lock(table.mu);
  if (auto it = table.entries.find(internal_id); it != table.entries.end()) {
    // Later calls holding the old generation find no entry and do nothing. next_generation is not
    // reset, so a new start of the same id gets a different number.
    table.entries.erase(it);
  }
}

Json session_statuses_json(SessionStatusTable& table) {
  Json list = Json::array();
  {
    // The lock covers only the copying of entries, and the reply is assembled after its release.
    // An empty table yields an empty list.
    std::lock_guard lock(table.mu);
    for (const auto& [id, entry] : table.entries) list.push_back(status_payload(id, entry));
  }
  Json j = Json::object();
  j["statuses"] = std::move(list);
  return j;
}

}  // namespace pavora::engine
