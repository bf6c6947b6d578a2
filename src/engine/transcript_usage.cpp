/*
 * Turns one transcript line into a TranscriptUsage without touching files or shared state.
 * usage_in_transcript_line throws out unrelated lines with a cheap text search, parses the rest
 * and hands the payload's parts to small readers that take a possibly null Json pointer and return
 * an empty optional for what they cannot use. Absent, null and malformed input thus end the same
 * way, with no exception of their own. context_left_percent works later, on the counts these
 * readers produced.
 */
#include "engine/transcript_usage.hpp"

#include <algorithm>
#include <cmath>

#include "engine/json.hpp"
#include "engine/json_input.hpp"
#include "engine/session_store.hpp"

namespace pavora::engine {
namespace {

// The pointer refers into `j`, so it is good only while `j` lives. A null value counts as absent,
// and a `j` that is no object has no members, which lets callers chain lookups without checking
// types first.
const Json* member(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

// A whole number >= 0; nullopt for anything else.
std::optional<std::int64_t> count_of(const Json& j) {
  // Unsigned goes first because is_number_integer also holds for unsigned values, and reading one
  // above INT64_MAX as signed would not keep its value. A number written as 12.0 is neither kind
  // and gives nullopt.
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::optional<TokenCounts> counts_of(const Json* j) {
  if (!j || !j->is_object()) return std::nullopt;
  TokenCounts c;
  const std::pair<const char*, std::int64_t*> fields[] = {
      {"input_tokens", &c.input},   {"cached_input_tokens", &c.cached_input},
      {"output_tokens", &c.output}, {"reasoning_output_tokens", &c.reasoning_output},
      {"total_tokens", &c.total},
  };
  for (const auto& [key, out] : fields) {
    const Json* v = member(*j, key);
    if (!v) continue;
    auto n = count_of(*v);
    // One bad field drops the whole object: input_tokens 10 with output_tokens -1 gives nullopt,
    // not a half-filled count. fill_missing_counts can then put an older complete set in its
    // place.
    if (!n) return std::nullopt;
    *out = *n;
  }
  return c;
}

std::optional<LimitWindow> window_of(const Json* j) {
  if (!j) return std::nullopt;
  const Json* used = member(*j, "used_percent");
  if (!used || !used->is_number()) return std::nullopt;
  LimitWindow w;
  w.used_percent = used->get<double>();
  // Must come before the clamp, which would let a NaN through.
  if (!std::isfinite(w.used_percent)) return std::nullopt;
  // A share of the limit: what lies outside says only "none" or "all of it".
  w.used_percent = std::clamp(w.used_percent, 0.0, 100.0);
  // Unlike used_percent, a bad value here or in resets_at empties only its own field; the window
  // is still reported.
  if (const Json* m = member(*j, "window_minutes")) w.window_minutes = count_of(*m);
  if (const Json* r = member(*j, "resets_at")) {
    // A later reset time would overflow the clock when it is turned into a time to show.
    if (auto at = count_of(*r); at && *at <= kWallClockSpanSeconds) w.resets_at = at;
  }
  return w;
}

std::optional<TokenInfo> info_of(const Json* j) {
  if (!j || !j->is_object()) return std::nullopt;
  TokenInfo info;
  info.total = counts_of(member(*j, "total_token_usage"));
  info.last = counts_of(member(*j, "last_token_usage"));
  if (const Json* w = member(*j, "model_context_window")) {
    // context_left_percent divides by the window, so a zero must not get past here.
    if (auto n = count_of(*w); n && *n > 0) info.context_window = n;
  }
  if (!info.total && !info.last && !info.context_window) return std::nullopt;
  return info;
}

std::optional<RateLimits> limits_of(const Json* j) {
  if (!j || !j->is_object()) return std::nullopt;
  RateLimits limits{window_of(member(*j, "primary")), window_of(member(*j, "secondary"))};
  if (!limits.primary && !limits.secondary) return std::nullopt;
  return limits;
}

std::string time_of(const Json& line) {
  const Json* t = member(line, "timestamp");
  return t && t->is_string() ? t->get<std::string>() : std::string();
}

}  // namespace

std::optional<TranscriptUsage> usage_in_transcript_line(std::string_view line) {
  // Most lines are messages and tool calls: skip them before parsing.
  const bool maybe_tokens = line.find("\"token_count\"") != std::string_view::npos;
  const bool maybe_context = line.find("\"turn_context\"") != std::string_view::npos;
  if (!maybe_tokens && !maybe_context) return std::nullopt;
  // A failed parse becomes a null Json, in which member finds nothing, so a broken line leaves
  // through the type check below. `j` stays alive to the end because the pointers taken from it
  // point inside.
  const Json j = parse_outside_json(line).value_or(Json());
  const Json* type = member(j, "type");
  const Json* payload = member(j, "payload");
  if (!type || !type->is_string() || !payload || !payload->is_object()) return std::nullopt;
  TranscriptUsage usage;
  if (*type == "turn_context") {
    const Json* model = member(*payload, "model");
    if (!model || !model->is_string() || model->get_ref<const std::string&>().empty()) {
      return std::nullopt;
    }
    usage.model = model->get<std::string>();
  } else if (*type == "event_msg") {
    const Json* kind = member(*payload, "type");
    // The text search above only says the word occurs somewhere in the line; this check and the
    // one on `type` decide what the line is.
    if (!kind || *kind != "token_count") return std::nullopt;
    usage.info = info_of(member(*payload, "info"));
    usage.limits = limits_of(member(*payload, "rate_limits"));
    if (!usage.info && !usage.limits) return std::nullopt;
  } else {
    return std::nullopt;
  }
  usage.time = time_of(j);
  return usage;
}

// With a window of 200000, input 150000 and output 25001, 24999 tokens are left, 12.4995 percent,
// shown as 12. The counts become doubles before they are added, so two huge values cannot overflow
// an integer. Cached and reasoning tokens are already inside input and output and are not added
// again.
std::optional<int> context_left_percent(const TokenInfo& info) {
  if (!info.context_window || !info.last) return std::nullopt;
  const double window = static_cast<double>(*info.context_window);
  const double used =
      static_cast<double>(info.last->input) + static_cast<double>(info.last->output);
  const double left = std::clamp((window - used) / window * 100.0, 0.0, 100.0);
  return static_cast<int>(std::floor(left));
}

}  // namespace pavora::engine
