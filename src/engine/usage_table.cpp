/*
 * Keeps the table of session usage and account limits, and builds the JSON that events and the
 * full listing share. A live line goes from note_transcript_line through the parser to
 * apply_transcript_usage, which merges it and emits only on a change. Results read at startup come
 * in through restore_session_usage, which gives way to what live lines have already stored. Each
 * function that takes the table locks `table.mu` itself, so none of them may be called with it
 * held; the payload builders take no lock and run under it.
 */
#include "engine/usage_table.hpp"

#include "engine/session.hpp"
#include "engine/session_store.hpp"

namespace pavora::engine {
namespace {

// The transcript's own time in the app's format; now when it has none or an unreadable one.
std::string time_or_now(std::string_view transcript_time) {
  if (auto t = parse_rfc3339(transcript_time)) return format_iso(*t);
  return now_iso();
}

// Unknown counts become JSON null rather than zeros, so the key stays in the payload and "not
// known" differs from "none used".
Json counts_json(const std::optional<TokenCounts>& c) {
  if (!c) return nullptr;
  Json j = Json::object();
  j["cachedInput"] = c->cached_input;
  j["input"] = c->input;
  j["output"] = c->output;
  j["reasoningOutput"] = c->reasoning_output;
  j["total"] = c->total;
  return j;
}

Json window_json(const std::optional<LimitWindow>& w) {
  if (!w) return nullptr;
  Json j = Json::object();
  // Relies on window_of having kept only reset times up to kWallClockSpanSeconds; a larger one
  // would overflow the clock here.
  j["resetsAt"] = w->resets_at
                      ? Json(format_iso(WallClock::time_point(std::chrono::seconds(*w->resets_at))))
                      : Json(nullptr);
  j["usedPercent"] = w->used_percent;
  j["windowMinutes"] = w->window_minutes ? Json(*w->window_minutes) : Json(nullptr);
  return j;
}

// Merges what a line says into the session's usage; true when anything changed.
bool merge(SessionUsage& entry, const std::optional<std::string>& model,
           const std::optional<TokenInfo>& info) {
  bool changed = false;
  if (model && entry.model != model) {
    entry.model = model;
    changed = true;
  }
  if (info) {
    TokenInfo next = *info;
    // Filled before comparing, so a gap is not taken for a change: with total 900 and last 100
    // known, a line giving only last 100 and the same window changes nothing. The context window
    // is not filled in; it follows the line.
    fill_missing_counts(next, entry.info);
    if (entry.info != next) {
      entry.info = std::move(next);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

Json session_usage_payload(std::string_view internal_id, const SessionUsage& usage) {
  Json j = Json::object();
  const auto left = context_left_percent(usage.info);
  j["contextLeftPercent"] = left ? Json(*left) : Json(nullptr);
  j["contextWindow"] = usage.info.context_window ? Json(*usage.info.context_window) : Json(nullptr);
  j["internalId"] = internal_id;
  j["lastTurn"] = counts_json(usage.info.last);
  j["model"] = usage.model ? Json(*usage.model) : Json(nullptr);
  j["time"] = usage.time;
  j["total"] = counts_json(usage.info.total);
  return j;
}

Json rate_limits_payload(const AccountLimits& limits) {
  Json j = Json::object();
  j["primary"] = window_json(limits.limits.primary);
  j["secondary"] = window_json(limits.limits.secondary);
  j["time"] = limits.time;
  return j;
}

void apply_transcript_usage(AppHandle& app, UsageTable& table, std::string_view internal_id,
                            const TranscriptUsage& usage) {
  std::lock_guard lock(table.mu);
  // A line with only rate limits makes no session entry, since a mere entry would keep
  // restore_session_usage from filling in the session's counts.
  if (usage.model || usage.info) {
    auto it = table.sessions.find(internal_id);
    if (it == table.sessions.end()) {
      it = table.sessions.emplace(std::string(internal_id), SessionUsage{}).first;
    }
    // The time moves only along with a change, so a repeated report keeps the earlier time and
    // sends no event.
    if (merge(it->second, usage.model, usage.info)) {
      it->second.time = time_or_now(usage.time);
      app.emit("session-usage", session_usage_payload(internal_id, it->second));
    }
  }
  // Compares the limits alone, not their time, so sessions repeating the same account figures
  // cause no further events.
  if (usage.limits && (!table.limits || table.limits->limits != *usage.limits)) {
    table.limits = AccountLimits{*usage.limits, time_or_now(usage.time)};
    app.emit("rate-limits", rate_limits_payload(*table.limits));
  }
}

void note_transcript_line(AppHandle& app, UsageTable& table, std::string_view internal_id,
                          std::string_view line) {
  if (auto usage = usage_in_transcript_line(line)) {
    apply_transcript_usage(app, table, internal_id, *usage);
  }
}

void restore_session_usage(AppHandle& app, UsageTable& table, std::string_view internal_id,
                           const LatestUsage& restored) {
  std::lock_guard lock(table.mu);
  // An existing entry came from a live line or an earlier restore and is left whole, not even its
  // gaps being filled. The result of merge is not needed below, as a new entry is announced
  // anyway.
  if ((restored.model || restored.info) && !table.sessions.contains(internal_id)) {
    auto& entry = table.sessions[std::string(internal_id)];
    merge(entry, restored.model, restored.info);
    // The time belongs to the counts; LatestUsage keeps none for the model.
    entry.time = time_or_now(restored.info_time);
    app.emit("session-usage", session_usage_payload(internal_id, entry));
  }
  if (restored.limits) {
    std::string time = time_or_now(restored.limits_time);
    // Called once per transcript, so the latest report wins whatever order they come in: with
    // 10:00 known, one from 09:00 is ignored and one from 11:00 replaces it. Equal times, or one
    // that cannot be parsed, keep the known limits. It reads `time` by reference and so has to run
    // before the move below.
    const auto newer = [&] {
      if (!table.limits) return true;
      auto known = parse_rfc3339(table.limits->time);
      auto here = parse_rfc3339(time);
      return known && here && *here > *known;
    };
    if (newer()) {
      table.limits = AccountLimits{*restored.limits, std::move(time)};
      app.emit("rate-limits", rate_limits_payload(*table.limits));
    }
  }
}

// Nothing remembers a forgotten id, so a late restore would add it again; restore_usage_at_start
// prevents that by looking the session up under `sessions_mu` first. The account limits stay, as
// they belong to no session.
void forget_session_usage(UsageTable& table, std::string_view internal_id) {
  std::lock_guard lock(table.mu);
  if (auto it = table.sessions.find(internal_id); it != table.sessions.end()) {
    table.sessions.erase(it);
  }
}

Json usage_json(UsageTable& table) {
  Json j = Json::object();
  // One lock over both parts makes the listing a single moment's state, with no change or event
  // falling between limits and sessions.
  std::lock_guard lock(table.mu);
  j["rateLimits"] = table.limits ? rate_limits_payload(*table.limits) : Json(nullptr);
  Json list = Json::array();
  for (const auto& [id, usage] : table.sessions) list.push_back(session_usage_payload(id, usage));
  j["sessions"] = std::move(list);
  return j;
}

}  // namespace pavora::engine
