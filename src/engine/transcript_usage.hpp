#pragma once

// Token usage and plan limits from the agent's transcript. After each model response the agent
// appends an event_msg of type token_count ({info: {total_token_usage, last_token_usage,
// model_context_window}, rate_limits: {primary, secondary}}); each turn begins with a
// turn_context line naming the model. Pure: no files, no threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pavora::engine {

struct TokenCounts {
  std::int64_t input = 0;  // includes the cached part
  std::int64_t cached_input = 0;
  std::int64_t output = 0;  // includes the reasoning part
  std::int64_t reasoning_output = 0;
  std::int64_t total = 0;
  bool operator==(const TokenCounts&) const = default;
};

struct LimitWindow {
  double used_percent = 0;
  std::optional<std::int64_t> window_minutes;
  std::optional<std::int64_t> resets_at;  // Unix seconds
  bool operator==(const LimitWindow&) const = default;
};

struct RateLimits {
  std::optional<LimitWindow> primary;
  std::optional<LimitWindow> secondary;
  bool operator==(const RateLimits&) const = default;
};

struct TokenInfo {
  std::optional<TokenCounts> total;
  std::optional<TokenCounts> last;  // the last model request
  std::optional<std::int64_t> context_window;
  bool operator==(const TokenInfo&) const = default;
};

// The agent always writes both counts: one missing from `newer` was unreadable there, and the
// one `older` read stands in for it.
inline void fill_missing_counts(TokenInfo& newer, const TokenInfo& older) {
  if (!newer.total) newer.total = older.total;
  if (!newer.last) newer.last = older.last;
}

// What one transcript line says about usage: a turn_context gives `model`, a token_count gives
// `info` and/or `limits`. `time` is the line's own timestamp, empty when it has none.
struct TranscriptUsage {
  std::optional<std::string> model;
  std::optional<TokenInfo> info;
  std::optional<RateLimits> limits;
  std::string time;
  bool operator==(const TranscriptUsage&) const = default;
};

// The usage of one transcript line; nullopt for every other line, for a line that is not
// well-formed JSON and for one that carries nothing usable. A counts object with a field of the
// wrong type (not a whole number >= 0) is dropped whole; missing or null fields count 0. A
// limit window without a numeric used_percent is dropped; its used_percent is held to 0..100,
// and a reset time later than the system clock can hold counts as not reported.
std::optional<TranscriptUsage> usage_in_transcript_line(std::string_view line);

// The share of the context window the last request left free, in whole percent rounded down:
// (window - (last.input + last.output)) / window, clamped to 0..100; nullopt without a window
// or a last request.
std::optional<int> context_left_percent(const TokenInfo& info);

}  // namespace pavora::engine
