/*
 * Converts session records to and from JSON, checks the form of agent ids and formats the
 * timestamps the records carry. Writing adds keys in a fixed order and leaves out those of an
 * absent worktree or remote. Reading is strict: a missing required key or a value of the wrong
 * type rejects the record, and one rejected record rejects its whole list. The functions share no
 * state and depend on no order of calls.
 */
#include "engine/session.hpp"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace pavora::engine {
namespace {

// Copies a key's value into `out` only when it has the matching JSON type; otherwise returns false
// and leaves `out` untouched. Nothing is converted: the text "500" does not fill a number, nor
// does 1 fill a bool. The static_assert makes a call with any other type fail to build.
template <class T>
bool take(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end()) return false;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
    out = it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
    out = it->template get<bool>();
  } else {
    static_assert(std::is_same_v<T, std::uint64_t>);
    // JSON integers only: no fraction, no sign.
    if (!it->is_number_unsigned()) return false;
    out = it->template get<std::uint64_t>();
  }
  return true;
}

// Optional keys: absent keeps the default; present must have the right type.
template <class T>
bool take_optional(const Json& j, const char* key, T& out) {
  // A key holding null counts as present and fails in take, so a null stream_interval_ms rejects
  // the record, while leaving the key out keeps the default of 4000.
  if (!j.contains(key)) return true;
  return take(j, key, out);
}

}  // namespace

// Walks the text once, group by group; a valid id leaves pos at 36, which is 32 digits and 4
// hyphens.
bool is_agent_id(std::string_view id) {
  static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  std::size_t pos = 0;
  for (std::size_t g = 0; g < std::size(kGroups); ++g) {
    if (g > 0) {
      if (pos >= id.size() || id[pos] != '-') return false;
      ++pos;
    }
    for (std::size_t i = 0; i < kGroups[g]; ++i, ++pos) {
      // The bound is tested before the character is read, so short or empty text fails here. The
      // cast matters because isxdigit is undefined for negative char values.
      if (pos >= id.size() || !std::isxdigit(static_cast<unsigned char>(id[pos]))) return false;
    }
  }
  // Refuses trailing text: a valid id followed by one space leaves pos at 36 with a size of 37.
  return pos == id.size();
}

Json to_json(const Session& s) {
  Json j = Json::object();
  j["internal_id"] = s.internal_id;
  j["codex_id"] = s.codex_id ? Json(*s.codex_id) : Json(nullptr);
  j["label"] = s.label;
  j["created_at"] = s.created_at;
  j["last_used_at"] = s.last_used_at;
  j["working_dir"] = s.working_dir;
  j["mode"] = s.mode;
  j["auto_bootstrap"] = s.auto_bootstrap;
  j["search_enabled"] = s.search_enabled;
  j["auto_run_tabs"] = s.auto_run_tabs;
  j["run_tabs_instructed"] = s.run_tabs_instructed;
  j["stream_run_output"] = s.stream_run_output;
  j["stream_interval_ms"] = s.stream_interval_ms;
  j["stream_errors_only"] = s.stream_errors_only;
  if (s.worktree) {
    j["worktree_path"] = s.worktree->path;
    j["worktree_branch"] = s.worktree->branch;
    j["worktree_repo"] = s.worktree->repo;
    // An empty base is left out, and reading a record without the key gives the empty base back.
    if (!s.worktree->base.empty()) j["worktree_base"] = s.worktree->base;
  }
  if (s.remote) j["remote"] = *s.remote;
  return j;
}

Json to_json(const std::vector<Session>& list) {
  Json arr = Json::array();
  for (const auto& s : list) arr.push_back(to_json(s));
  return arr;
}

std::optional<Session> session_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Session s;
  // The chain stops at the first key that fails, leaving `s` partly filled; it is then discarded.
  bool ok = take(j, "internal_id", s.internal_id) && take(j, "label", s.label) &&
            take(j, "created_at", s.created_at) && take(j, "last_used_at", s.last_used_at) &&
            take(j, "working_dir", s.working_dir) && take(j, "mode", s.mode) &&
            take(j, "auto_bootstrap", s.auto_bootstrap) &&
            take(j, "search_enabled", s.search_enabled) &&
            take_optional(j, "auto_run_tabs", s.auto_run_tabs) &&
            take_optional(j, "run_tabs_instructed", s.run_tabs_instructed) &&
            take_optional(j, "stream_run_output", s.stream_run_output) &&
            take_optional(j, "stream_interval_ms", s.stream_interval_ms) &&
            take_optional(j, "stream_errors_only", s.stream_errors_only);
  if (!ok) return std::nullopt;
  // Null and absent both mean no id, since to_json writes null for an unset one.
  if (auto it = j.find("codex_id"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    s.codex_id = it->get<std::string>();
  }
  // A worktree record has all three keys; null or absent ones mean the session has none.
  if (auto it = j.find("worktree_path"); it != j.end() && !it->is_null()) {
    SessionWorktree w;
    // The path alone decides whether there is a worktree; once it is set, a missing branch or repo
    // rejects the record.
    if (!take(j, "worktree_path", w.path) || !take(j, "worktree_branch", w.branch) ||
        !take(j, "worktree_repo", w.repo)) {
      return std::nullopt;
    }
    if (!take_optional(j, "worktree_base", w.base)) return std::nullopt;
    s.worktree = std::move(w);
  }
  if (auto it = j.find("remote"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    s.remote = it->get<std::string>();
  }
  return s;
}

std::optional<std::vector<Session>> sessions_from_json(const Json& j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<Session> list;
  list.reserve(j.size());
  for (const auto& item : j) {
    auto s = session_from_json(item);
    if (!s) return std::nullopt;
    list.push_back(std::move(*s));
  }
  return list;
}

std::string format_iso(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  auto secs = ns_total / 1'000'000'000;
  auto frac = ns_total % 1'000'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Borrowing a
  // second corrects it: -1 ns gives secs -1 and frac 999999999, printed as
  // 1969-12-31T23:59:59.999999999+00:00.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));
  // The coarsest unit that divides the fraction exactly sets the digits: 250000000 ns prints .250,
  // 1000 ns prints .000001 and 1500 ns prints .000001500. Zero prints no fraction.
  if (frac != 0) {
    if (frac % 1'000'000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(frac / 1'000'000));
    } else if (frac % 1'000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(frac / 1'000));
    } else {
      std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
    }
    out += buf;
  }
  out += "+00:00";
  return out;
}

std::string now_iso() {
  return format_iso(std::chrono::system_clock::now());
}

std::uint64_t epoch_millis(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Without the clamp, a negative count would wrap to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace pavora::engine
