/*
 * Turns the transcripts in an agent's session folder into answers about which agent made which
 * thread. A walk over the folder hands out candidate paths, a bounded read takes a file's first
 * line, and the parser reduces that line to id, folder and creation time. The matcher then weighs
 * those against the agents being watched. The steps share no state, and input that doesn't fit
 * gives an empty result instead of an exception, so a half-written or foreign file is passed over.
 */
#include "engine/session_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "engine/json.hpp"
#include "engine/session.hpp"

namespace pavora::engine {
namespace fs = std::filesystem;

namespace {

// Consumes exactly `digits` digits, or nothing on failure. The callers ask for at most four, so
// the value always fits an int.
bool read_number(std::string_view& s, std::size_t digits, int& out) {
  if (s.size() < digits) return false;
  for (std::size_t i = 0; i < digits; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  std::from_chars(s.data(), s.data() + digits, out);
  s.remove_prefix(digits);
  return true;
}

bool expect(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long days_from_civil(int y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969 with
  // era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

}  // namespace

fs::path codex_home(const char* codex_home_env, const fs::path& home) {
  // A variable set to an empty string counts as unset.
  if (codex_home_env && *codex_home_env) return fs::path(codex_home_env);
  return home / ".codex";
}

fs::path codex_sessions_dir(const fs::path& codex_home) {
  return codex_home / "sessions";
}

fs::path codex_sessions_dir_from_env() {
  const char* home = std::getenv("HOME");
  return codex_sessions_dir(
      codex_home(std::getenv("CODEX_HOME"), fs::path(home && *home ? home : "/")));
}

void for_each_rollout(const fs::path& sessions_dir,
                      const std::function<bool(const fs::path&)>& visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(sessions_dir, fs::directory_options::skip_permission_denied,
                                      ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Entries directly in the sessions folder have depth 0, so a/b/c/rollout-x.jsonl has depth 3
    // and nothing deeper is entered. The call affects only the next increment, hence its place
    // ahead of the `continue`.
    if (it.depth() >= 3) it.disable_recursion_pending();
    if (!is_rollout_file_name(it->path().filename().string()) || !it->is_regular_file(ec)) {
      continue;
    }
    if (!visit(it->path())) return;
  }
}

FirstLineRead read_first_line(const fs::path& path, std::size_t limit) {
  FirstLineRead result;
  // O_NONBLOCK: a fifo planted in the store must not hang the watcher.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return result;
  std::string buf;
  char chunk[16384];
  for (;;) {
    // Never asks for more than the limit leaves, so buf.size() can't pass it and the subtraction
    // can't wrap. With a limit of 20000, a full read of 16384 leaves at most 3616; a newline not
    // found by then means TooLong.
    const std::size_t want = std::min(sizeof chunk, limit - buf.size());
    if (want == 0) {
      result.kind = FirstLine::TooLong;
      break;
    }
    const ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // Unreadable
    }
    if (n == 0) {
      // The file ended before a newline, as when its writer is not done yet; an empty file lands
      // here too.
      result.kind = FirstLine::Incomplete;
      break;
    }
    const std::string_view got(chunk, static_cast<std::size_t>(n));
    if (auto nl = got.find('\n'); nl != std::string_view::npos) {
      buf.append(got.substr(0, nl));
      result.kind = FirstLine::Complete;
      result.text = std::move(buf);
      break;
    }
    buf.append(got);
  }
  ::close(fd);
  return result;
}

std::optional<WallClock::time_point> parse_rfc3339(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_number(s, 4, year) || !expect(s, '-') || !read_number(s, 2, month) || !expect(s, '-') ||
      !read_number(s, 2, day)) {
    return std::nullopt;
  }
  if (s.empty() || (s.front() != 'T' && s.front() != 't' && s.front() != ' ')) return std::nullopt;
  s.remove_prefix(1);
  if (!read_number(s, 2, hour) || !expect(s, ':') || !read_number(s, 2, minute) ||
      !expect(s, ':') || !read_number(s, 2, second)) {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds; the arithmetic below turns 23:59:60 into midnight
  // of the next day.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  long long nanos = 0;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    int digits = 0;
    while (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
      // Digits after the ninth are consumed but dropped. Shorter fractions are scaled up
      // afterwards: ".5" gives 5, then eight multiplications by ten make 500000000.
      if (digits < 9) nanos = nanos * 10 + (s.front() - '0');
      ++digits;
      s.remove_prefix(1);
    }
    if (digits == 0) return std::nullopt;
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  long offset_seconds = 0;
  if (s == "Z" || s == "z") {
    s = {};
  } else if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    const int sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
    int oh = 0, om = 0;
    if (!read_number(s, 2, oh) || !expect(s, ':') || !read_number(s, 2, om)) return std::nullopt;
    // Subtracted further down to reach UTC: 12:00:00+02:00 gives 7200 and so 10:00:00.
    offset_seconds = sign * (oh * 3600L + om * 60L);
  } else {
    return std::nullopt;
  }
  if (!s.empty()) return std::nullopt;
  const long days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const long long secs = days * 86400LL + hour * 3600LL + minute * 60LL + second - offset_seconds;
  // Must come before the sum below, which is made in nanoseconds: a four-digit year can exceed
  // what a 64-bit count of them holds.
  if (secs >= kWallClockSpanSeconds || secs <= -kWallClockSpanSeconds) return std::nullopt;
  return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

std::optional<RolloutMeta> parse_rollout_meta(std::string_view first_line) {
  // Outside input: parsed without exceptions and with a bound on nesting.
  constexpr std::size_t kMaxDepth = 64;
  std::size_t depth = 0;
  bool too_deep = false;
  const auto limit_depth = [&](int, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if (event == nlohmann::json::parse_event_t::object_start ||
        event == nlohmann::json::parse_event_t::array_start) {
      // The flag stays set once the 65th level opens. It is tested again after the parse, because
      // rejecting an inner value alone could still leave a valid outer object.
      if (++depth > kMaxDepth) too_deep = true;
    } else if (event == nlohmann::json::parse_event_t::object_end ||
               event == nlohmann::json::parse_event_t::array_end) {
      --depth;
    }
    return !too_deep;
  };
  // With exceptions off, malformed text yields a discarded value, which fails the is_object test.
  nlohmann::json line = nlohmann::json::parse(first_line, limit_depth, false);
  if (too_deep || !line.is_object()) return std::nullopt;
  auto type = line.find("type");
  auto payload = line.find("payload");
  if (type == line.end() || *type != "session_meta" || payload == line.end() ||
      !payload->is_object()) {
    return std::nullopt;
  }
  auto id = payload->find("id");
  auto cwd = payload->find("cwd");
  // The payload's own timestamp is the creation time; one beside it at the top of the line is not
  // consulted.
  auto timestamp = payload->find("timestamp");
  if (id == payload->end() || !id->is_string() || cwd == payload->end() || !cwd->is_string() ||
      timestamp == payload->end() || !timestamp->is_string()) {
    return std::nullopt;
  }
  auto created = parse_rfc3339(timestamp->get<std::string>());
  if (!created) return std::nullopt;
  RolloutMeta meta{id->get<std::string>(), cwd->get<std::string>(), *created};
  // The id goes into the agent's argument list on resume: only the form the agent writes.
  if (!is_agent_id(meta.id) || meta.cwd.empty()) return std::nullopt;
  return meta;
}

bool is_rollout_file_name(std::string_view name) {
  return name.starts_with("rollout-") && name.ends_with(".jsonl");
}

bool rollout_file_has_id(std::string_view name, std::string_view id) {
  if (!is_rollout_file_name(name) || id.empty()) return false;
  name.remove_suffix(std::string_view(".jsonl").size());
  // The id must be preceded by a dash, so "rollout-x-12.jsonl" has id "12" but not "2". The size
  // test keeps the index in range.
  return name.size() > id.size() && name.ends_with(id) && name[name.size() - id.size() - 1] == '-';
}

std::optional<std::string> match_rollout(const RolloutMeta& meta,
                                         const std::vector<WaitingAgent>& agents) {
  // agent_folder_form resolves against this computer's disk. For a path on another host, the
  // caller passes the folder itself to the other overload, as watch_store does.
  return match_rollout(meta, agent_folder_form(meta.cwd), agents);
}

// Prefers the latest-started agent without a thread whose folder fits and which started no later
// than the file was created. Agents already in a thread are considered only when there is none.
std::optional<std::string> match_rollout(const RolloutMeta& meta, std::string_view folder,
                                         const std::vector<WaitingAgent>& agents) {
  const WaitingAgent* best = nullptr;
  const WaitingAgent* in_thread = nullptr;
  int in_threads = 0;
  for (const auto& w : agents) {
    // Some agent already has this thread, so nobody else may get it, even if a candidate was found
    // earlier in the loop.
    if (w.thread == meta.id) return std::nullopt;
    if (w.working_dir != folder || w.started > meta.created) continue;
    if (w.thread) {
      in_thread = &w;
      ++in_threads;
    } else if (!best || w.started > best->started) {
      best = &w;
    }
  }
  if (!best) {
    // A lone agent already in a thread is taken to have begun another conversation; with two or
    // more there is no telling whose it is.
    if (in_threads == 1) return in_thread->internal_id;
    return std::nullopt;
  }
  for (const auto& w : agents) {
    if (&w == best || w.thread || w.working_dir != folder || w.started > best->started) continue;
    // Two agents without a thread that started this close together can't be told apart, so neither
    // gets the id. A gap equal to the window still counts as ambiguous.
    if (best->started - w.started <= kAmbiguousStartWindow) return std::nullopt;
  }
  return best->internal_id;
}

std::string agent_folder_form(const std::string& working_dir) {
  if (working_dir.empty()) return {};
  std::error_code ec;
  fs::path p = fs::path(working_dir);
  if (p.is_relative()) p = fs::absolute(p, ec);
  // Resolves links in the part of the path that exists and normalizes the rest, so a folder that
  // is gone still has a comparable form.
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec) resolved = p.lexically_normal();
  // Folders are compared as plain strings, so "/a/b/" has to become "/a/b"; the root "/" keeps its
  // slash.
  std::string out = resolved.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace pavora::engine
