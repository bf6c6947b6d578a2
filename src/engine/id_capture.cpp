#include "engine/id_capture.hpp"

#include <re2/re2.h>

#include <thread>

#include "engine/agent_input.hpp"
#include "engine/log.hpp"
#include "engine/logs.hpp"
#include "engine/store.hpp"
#include "engine/terminal.hpp"
#include "engine/threads.hpp"
#include "engine/timing.hpp"

namespace pavora::engine {
namespace {

const RE2& id_regex() {
  // The pattern is ASCII, so matching bytes as Latin-1 finds exactly what a UTF-8 match would,
  // without decoding. Never destroyed: output readers may still run while the process exits.
  static const RE2* re = [] {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2(std::string(kAgentIdPattern), opts);
  }();
  return *re;
}

bool has_agent_id(AppState& state, std::string_view internal_id) {
  std::lock_guard lock(state.sessions_mu);
  const Session* s = find_session(state.sessions, internal_id);
  return s && s->codex_id;
}

void request_status(const std::string& id, int attempt,
                    const std::shared_ptr<TerminalInput>& writer) {
  app_log()->info("Requesting Codex status internal_id={} attempt={}", id, attempt);
  Json ctx = Json::object();
  ctx["attempt"] = attempt;
  ctx["internalId"] = id;
  log_renderer("pty", "Requesting Codex status", &ctx);
  // Every part is tried even when one fails; the schedule goes on regardless.
  for (auto part : kStatusRequest) writer->submit(part);
}

}  // namespace

std::optional<std::string> IdScanner::feed(std::string_view chunk) {
  if (done_) return std::nullopt;
  std::string joined;
  re2::StringPiece text(chunk.data(), chunk.size());
  if (!carry_.empty()) {
    joined.reserve(carry_.size() + chunk.size());
    joined.append(carry_).append(chunk);
    text = re2::StringPiece(joined);
  }
  re2::StringPiece match;
  std::size_t from = 0;
  while (id_regex().Match(text, from, text.size(), RE2::UNANCHORED, &match, 1)) {
    const auto at = static_cast<std::size_t>(match.data() - text.data());
    const char before = at > 0 ? text[at - 1] : before_carry_;
    if (before != '/') {
      done_ = true;
      std::string id(match.data(), match.size());
      std::string().swap(carry_);
      return id;
    }
    // A folder or file name: the search goes on after it, never inside it.
    from = at + match.size();
  }
  const std::size_t keep = std::min(kCarry, text.size() - from);
  const std::size_t start = text.size() - keep;
  if (start > 0) before_carry_ = text[start - 1];
  carry_.assign(text.data() + start, keep);
  return std::nullopt;
}

bool record_agent_id(AppHandle& app, AppState& state, std::string_view internal_id,
                     const std::string& agent_id) {
  std::lock_guard lock(state.sessions_mu);
  Session* s = find_session(state.sessions, internal_id);
  if (!s || s->codex_id) return false;
  s->codex_id = agent_id;
  s->last_used_at = now_iso();
  persist_and_announce(app, state.sessions);
  return true;
}

bool move_agent_to_thread(AppHandle& app, AppState& state, std::string_view internal_id,
                          const std::string& from, const std::string& to) {
  std::lock_guard lock(state.sessions_mu);
  for (const auto& other : state.sessions) {
    if (other.codex_id == to) return false;
  }
  Session* s = find_session(state.sessions, internal_id);
  if (!s || s->codex_id != from) return false;
  s->codex_id = to;
  s->last_used_at = now_iso();
  persist_and_announce(app, state.sessions);
  return true;
}

void start_status_poller(std::shared_ptr<AppState> state, std::string internal_id,
                         std::shared_ptr<TerminalInput> writer) {
  std::string name = "status poller " + internal_id;
  start_detached(std::move(name), [state = std::move(state), id = std::move(internal_id),
                                   writer = std::move(writer)] {
    std::this_thread::sleep_for(kStatusFirstDelay);
    for (int attempt = 1; attempt <= kStatusAttempts; ++attempt) {
      if (has_agent_id(*state, id)) return;
      // A terminal stopped or restarted meanwhile has no agent left to ask: a restarted one has
      // its own poller, and these requests would only be log lines about a terminal that is gone.
      if (!is_current_terminal(*state, id, writer)) return;
      // A full-screen agent cannot show its id this way, and before it is ready the request
      // answers whatever prompt it shows; its id comes from its session store instead.
      if (agent_input_gate(*state, id) != InputGate::Plain) return;
      request_status(id, attempt, writer);
      if (attempt < kStatusAttempts) std::this_thread::sleep_for(kStatusRetryDelay);
    }
  });
}

}  // namespace pavora::engine
