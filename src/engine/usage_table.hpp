#pragma once

// The latest token usage of each session and the latest plan limits of the account, in memory
// only, as the transcripts report them. Every change is announced: "session-usage" for a
// session, "rate-limits" for the account (whichever session reported last).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/app_handle.hpp"
#include "engine/json.hpp"
#include "engine/transcript_tail.hpp"
#include "engine/transcript_usage.hpp"

namespace pavora::engine {

struct SessionUsage {
  std::optional<std::string> model;
  TokenInfo info;
  std::string time;  // RFC 3339: when the transcript reported it
};

struct AccountLimits {
  RateLimits limits;
  std::string time;  // RFC 3339
};

// `mu` is a leaf lock: taken after any other engine lock, nothing else taken while it is held
// (events are emitted under it, which AppHandle allows, so they leave in the order of change).
struct UsageTable {
  std::mutex mu;
  std::map<std::string, SessionUsage, std::less<>> sessions;
  std::optional<AccountLimits> limits;
};

// Live news from a followed transcript: stored and announced when it changes anything. Token
// info that lacks its total or last counts (unreadable in the line) keeps the ones known.
void apply_transcript_usage(AppHandle& app, UsageTable& table, std::string_view internal_id,
                            const TranscriptUsage& usage);
// The one call the transcript follower makes per complete line.
void note_transcript_line(AppHandle& app, UsageTable& table, std::string_view internal_id,
                          std::string_view line);

// What a transcript's end said when the app started: the session's part only when nothing live
// arrived for it first, the limits only when newer than the ones known.
void restore_session_usage(AppHandle& app, UsageTable& table, std::string_view internal_id,
                           const LatestUsage& restored);

// The session is gone: its usage goes without an event.
void forget_session_usage(UsageTable& table, std::string_view internal_id);

// The "session-usage" payload: contextLeftPercent, contextWindow, internalId, lastTurn, model,
// time, total.
Json session_usage_payload(std::string_view internal_id, const SessionUsage& usage);
// The "rate-limits" payload: primary, secondary, time.
Json rate_limits_payload(const AccountLimits& limits);
// {"rateLimits": payload or null, "sessions": [session-usage payloads]} in id order.
Json usage_json(UsageTable& table);

}  // namespace pavora::engine
