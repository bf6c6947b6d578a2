#include "shell/session_commands.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/agent.hpp"
#include "engine/log.hpp"
#include "engine/logs.hpp"
#include "engine/run_tabs.hpp"
#include "engine/store.hpp"
#include "engine/terminal.hpp"
#include "engine/usage_table.hpp"
#include "shell/changes/changes_service.hpp"
#include "shell/remote_commands.hpp"

namespace pavora::shell {
namespace {

using engine::CommandResponse;
using engine::Session;

CommandResponse not_found() {
  return CommandResponse::failure(kSessionNotFound);
}

std::optional<Session> copy_record(engine::AppState& state, std::string_view id) {
  std::lock_guard lock(state.sessions_mu);
  if (Session* s = engine::find_session(state.sessions, id)) return *s;
  return std::nullopt;
}

bool resume_flag(const Session& s) {
  return s.codex_id.has_value();
}

// The answer of a command that started an agent: a start that failed is the command's failure.
CommandResponse started(const std::optional<std::string>& failure) {
  return failure ? CommandResponse::failure(*failure) : CommandResponse::success();
}

// The restart sequence shared by the mode, search and folder changes. The new value is stored
// even when it equals the old one: the caller asked for a restart as much as for the value.
CommandResponse change_and_restart(const AppPtr& app, const StatePtr& state, std::string_view id,
                                   const std::function<void(Session&)>& change) {
  std::lock_guard lock(state->sessions_mu);
  Session* s = engine::find_session(state->sessions, id);
  if (!s) return not_found();
  change(*s);
  s->last_used_at = engine::now_iso();
  engine::persist_and_announce(*app, state->sessions);
  engine::kill_session_pty(*state, id);
  // Looked up again rather than trusting the pointer across the calls above.
  s = engine::find_session(state->sessions, id);
  if (s) {
    Session copy = *s;
    return started(engine::spawn_session_pty(app, state, copy, resume_flag(copy)));
  }
  return CommandResponse::success();
}

// After a start made outside the list's lock: false, with the new agent stopped, when the
// session was deleted meanwhile (the worktree deletion does that from a command worker), since
// nothing would ever stop an agent whose session is gone. Takes sessions_mu, then ptys_mu.
bool still_listed_after_start(engine::AppState& state, std::string_view id) {
  std::lock_guard lock(state.sessions_mu);
  if (engine::find_session(state.sessions, id)) return true;
  engine::kill_session_pty(state, id);
  return false;
}

// Sets last_used_at without any other change and announces it.
void touch_locked(engine::AppHandle& app, std::vector<Session>& list, std::string_view id) {
  Session* s = engine::find_session(list, id);
  if (!s) return;
  s->last_used_at = engine::now_iso();
  engine::persist_and_announce(app, list);
}

}  // namespace

void note_session_used(engine::AppHandle& app, engine::AppState& state, std::string_view id) {
  std::lock_guard lock(state.sessions_mu);
  touch_locked(app, state.sessions, id);
}

Json load_sessions(engine::AppState& state) {
  std::vector<Session> copy;
  {
    std::lock_guard lock(state.sessions_mu);
    if (state.sessions.empty()) state.sessions = engine::read_sessions_from_disk();
    copy = state.sessions;
  }
  Json result = Json::object();
  result["sessions"] = engine::to_json(copy);
  return result;
}

CommandResponse resume_session(const AppPtr& app, const StatePtr& state, std::string_view id) {
  auto record = copy_record(*state, id);
  if (!record) return not_found();
  // A live agent under this id would otherwise lose its table entry to the new one and keep
  // running unseen; stop it the way restart does.
  engine::kill_session_pty(*state, id);
  auto failure = engine::spawn_session_pty(app, state, *record, resume_flag(*record));
  if (!failure && !still_listed_after_start(*state, id)) return not_found();
  if (!failure && resume_flag(*record)) note_session_used(*app, *state, id);
  return started(failure);
}

CommandResponse restart_session(const AppPtr& app, const StatePtr& state, std::string_view id) {
  std::lock_guard lock(state->sessions_mu);
  Session* s = engine::find_session(state->sessions, id);
  if (!s) return not_found();
  Session copy = *s;
  engine::kill_session_pty(*state, id);
  auto failure = engine::spawn_session_pty(app, state, copy, resume_flag(copy));
  if (!failure && resume_flag(copy)) touch_locked(*app, state->sessions, id);
  return started(failure);
}

Json ensure_session_running(const AppPtr& app, const StatePtr& state, std::string_view id) {
  // Keys in byte order: attached, error | fresh, ok, resumed | startFailed.
  auto attached = [](bool fresh, bool resumed) {
    Json j = Json::object();
    j["attached"] = true;
    if (fresh) j["fresh"] = true;
    j["ok"] = true;
    j["resumed"] = resumed;
    return j;
  };
  auto refused = [](const std::string& error, bool start_failed) {
    Json j = Json::object();
    j["attached"] = false;
    j["error"] = error;
    j["ok"] = false;
    if (start_failed) j["startFailed"] = true;
    return j;
  };
  // An entry whose agent has ended is a dead terminal, not an attached agent.
  {
    std::lock_guard lock(state->ptys_mu);
    auto it = state->ptys.find(id);
    if (it != state->ptys.end()) {
      bool ended = false;
      if (const auto& child = it->second.child) {
        std::lock_guard child_lock(child->mu);
        ended = child->value.exited();
      }
      if (!ended) return attached(false, false);
    }
  }
  auto record = copy_record(*state, id);
  if (!record) return refused(kSessionNotFound, false);
  // Without an id there is no conversation to resume: the agent (real Codex) writes its
  // transcript, and so learns its id, only at the first prompt. A fresh agent in the same folder
  // with the same settings is what the user can go on with.
  const bool fresh = !record->codex_id;
  // A dead agent's terminal may still be held by a program it started: stopped like any
  // replaced terminal, or that program and the terminal's reader would outlive the entry.
  engine::kill_session_pty(*state, id);
  if (auto failure = engine::spawn_session_pty(app, state, *record, resume_flag(*record))) {
    return refused(*failure, true);
  }
  if (!still_listed_after_start(*state, id)) return refused(kSessionNotFound, false);
  if (!fresh) note_session_used(*app, *state, id);
  return attached(fresh, true);
}

Json inspect_sessions(engine::AppState& state) {
  Json entries = Json::array();
  {
    std::lock_guard sessions_lock(state.sessions_mu);
    std::lock_guard ptys_lock(state.ptys_mu);
    for (const Session& s : state.sessions) {
      auto it = state.ptys.find(s.internal_id);
      bool has_pty = it != state.ptys.end();
      // Keys in byte order at both levels.
      Json pty = Json::object();
      pty["cols"] = has_pty ? Json(it->second.cols) : Json(nullptr);
      pty["hasPty"] = has_pty;
      pty["rows"] = has_pty ? Json(it->second.rows) : Json(nullptr);
      Json entry = Json::object();
      entry["codexId"] = s.codex_id ? Json(*s.codex_id) : Json(nullptr);
      entry["internalId"] = s.internal_id;
      entry["label"] = s.label;
      entry["pty"] = std::move(pty);
      entries.push_back(std::move(entry));
    }
  }
  Json result = Json::object();
  result["sessions"] = std::move(entries);
  return result;
}

CommandResponse change_session_mode(const AppPtr& app, const StatePtr& state, std::string_view id,
                                    const std::string& mode) {
  return change_and_restart(app, state, id, [&](Session& s) { s.mode = mode; });
}

CommandResponse change_session_search(const AppPtr& app, const StatePtr& state, std::string_view id,
                                      bool search_enabled) {
  return change_and_restart(app, state, id, [&](Session& s) { s.search_enabled = search_enabled; });
}

CommandResponse change_session_working_dir(const AppPtr& app, const StatePtr& state,
                                           std::string_view id, const std::string& working_dir) {
  return change_and_restart(app, state, id, [&](Session& s) { s.working_dir = working_dir; });
}

CommandResponse change_session_auto_run_tabs(const AppPtr& app, const StatePtr& state,
                                             std::string_view id, bool enabled) {
  {
    std::lock_guard lock(state->sessions_mu);
    Session* s = engine::find_session(state->sessions, id);
    if (!s) return not_found();
    s->auto_run_tabs = enabled;
    if (enabled) s->run_tabs_instructed = false;
    s->last_used_at = engine::now_iso();
    engine::persist_and_announce(*app, state->sessions);
  }
  if (!enabled) return CommandResponse::success();
  // The instruction locks the table, so the list lock is released first.
  engine::instruct_run_tabs(app, state, id);
  return CommandResponse::success();
}

CommandResponse rename_session(engine::AppHandle& app, engine::AppState& state, std::string_view id,
                               const std::string& label) {
  std::lock_guard lock(state.sessions_mu);
  Session* s = engine::find_session(state.sessions, id);
  if (!s) return not_found();
  s->label = label;
  s->last_used_at = engine::now_iso();
  engine::persist_and_announce(app, state.sessions);
  return CommandResponse::success();
}

CommandResponse delete_session(engine::AppHandle& app, engine::AppState& state,
                               std::string_view id) {
  std::optional<Session> removed;
  {
    std::lock_guard lock(state.sessions_mu);
    std::size_t before = state.sessions.size();
    std::erase_if(state.sessions, [&](const Session& s) {
      if (s.internal_id != id) return false;
      removed = s;
      return true;
    });
    std::size_t after = state.sessions.size();
    engine::app_log()->info("delete_session internal_id={} before={} after={}", id, before, after);
    engine::persist_and_announce(app, state.sessions);
    engine::kill_session_pty(state, id);
    engine::forget_agent_status(state.statuses, id);
    engine::forget_session_usage(state.usage, id);
    engine::delete_session_log(id);
  }
  // Not under the list's lock: a snapshot in progress holds its session's lock while it looks
  // the session up in the list, so taking them the other way round could stop both for good.
  if (auto changes = changes::changes_service(state)) changes->forget(std::string(id));
  // An agent on another machine outlives its terminal here (that is what keeps it through
  // disconnects): deleting the session is what ends it there.
  if (removed) end_remote_agent_later(*removed);
  return CommandResponse::success();
}

CommandResponse stop_all_sessions(engine::AppState& state) {
  // The single stop, once per terminal: each one's output gate closes with it, so no old output
  // follows the "terminal-reset" of a process started later under the same id.
  std::vector<std::string> ids;
  {
    std::lock_guard lock(state.ptys_mu);
    for (const auto& [id, entry] : state.ptys) ids.push_back(id);
  }
  for (const auto& id : ids) engine::kill_session_pty(state, id);
  return CommandResponse::success();
}

}  // namespace pavora::shell
