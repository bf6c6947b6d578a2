/*
 * Builds the shell commands that search and read the store on the host, and parses what they
 * print. The pieces fit in a chain: a clock reading becomes day folders, these become a listing,
 * and a path from the listing goes into the commands that read a file. A thread's id leads to its
 * file and size directly. Paths are relative to the store throughout, and the parsers skip or
 * refuse output that lacks the expected form.
 */
#include "engine/remote_store.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>

#include "engine/remote.hpp"
#include "engine/session_store.hpp"

namespace pavora::engine {
namespace {

using namespace std::chrono_literals;

// Every store command runs in the store, as the host's agent finds it; a host without one has
// nothing to tell.
std::string in_store(const std::string& script) {
  // The quotes keep the login shell from expanding CODEX_HOME and HOME, so sh does it on the host.
  // A failed cd exits with 0 and prints nothing: callers see an empty answer, not an error.
  return "sh -c " +
         quote_for_remote_shell(
             "cd -- \"${CODEX_HOME:-$HOME/.codex}/sessions\" 2>/dev/null || exit 0; " + script);
}

bool is_digits(std::string_view s, std::size_t n) {
  return s.size() == n &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY/MM/DD/rollout-….jsonl", nothing else (no other folder, no line break, no "..").
bool is_store_rollout_path(std::string_view p) {
  // "YYYY/MM/DD/" is 11 characters long, so testing the length first keeps the indexes below in
  // range. Digits are checked, not dates: month 99 passes.
  if (p.size() < 11 || !is_digits(p.substr(0, 4), 4) || p[4] != '/' ||
      !is_digits(p.substr(5, 2), 2) || p[7] != '/' || !is_digits(p.substr(8, 2), 2) ||
      p[10] != '/') {
    return false;
  }
  std::string_view name = p.substr(11);
  return is_rollout_file_name(name) && name.find('/') == std::string_view::npos &&
         name.find('\r') == std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

template <typename F>
void for_each_line(std::string_view out, F&& on_line) {
  // "a\nb" gives "a" and "b", and "a\n" gives just "a"; empty lines in between are passed on. The
  // views point into `out`.
  while (!out.empty()) {
    const auto nl = out.find('\n');
    on_line(out.substr(0, nl));
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
}

}  // namespace

std::string remote_clock_command() {
  return "date +%s";
}

// A pattern that matches nothing stays as literal text, which the -f test drops. The shell sorts
// the names within a day, so days given in ascending order list from oldest to newest, as
// parse_rollout_listing needs. The final "exit 0" hides the failed test of a last day without
// files.
std::string remote_list_rollouts_command(const std::vector<std::string>& days) {
  std::string list;
  for (const auto& d : days) list += " " + quote_for_remote_shell(d);
  // With no days the loop runs once with an empty name and looks for /rollout-*.jsonl; such a path
  // has no day and would not pass parse_rollout_listing.
  if (list.empty()) list = " ''";
  return in_store("for d in" + list +
                  "; do for f in \"$d\"/rollout-*.jsonl; do [ -f \"$f\" ] && printf '%s\\n' "
                  "\"$f\"; done; done; exit 0");
}

// The second head bounds a very long first line, which then ends without its line break.
std::string remote_first_line_command(std::string_view rollout, std::size_t limit) {
  return in_store("head -n 1 -- " + quote_for_remote_shell(rollout) + " | head -c " +
                  std::to_string(limit));
}

// wc reads from standard input so that it prints the count without a file name. Some versions pad
// the count with spaces, which parse_found_rollout trims.
std::string remote_find_rollout_command(std::string_view id) {
  // The id is a UUID (checked before it is stored); quoted all the same, outside the pattern.
  return in_store("for f in */*/*/rollout-*-" + quote_for_remote_shell(id) +
                  ".jsonl; do [ -f \"$f\" ] && printf '%s %s\\n' \"$(wc -c < \"$f\")\" \"$f\"; "
                  "done; exit 0");
}

// tail counts bytes from 1: offset 0 becomes "+1", the whole file, and offset 100 starts at the
// 101st byte.
std::string remote_read_command(std::string_view rollout, std::uint64_t offset, std::size_t limit) {
  return in_store("tail -c +" + std::to_string(offset + 1) + " -- " +
                  quote_for_remote_shell(rollout) + " | head -c " + std::to_string(limit));
}

std::vector<std::string> remote_day_folders(std::chrono::system_clock::time_point host_started,
                                            std::chrono::system_clock::time_point host_now) {
  std::vector<std::string> out;
  // A week at most, however long ago the agent started.
  const auto from = std::max(host_started - 24h, host_now - 24h * 7);
  // Started on 10 May at 12:00 and now 13:00, this gives 9, 10 and 11 May. The list ascends and
  // holds nine days at most, from seven days back to one ahead.
  for (auto t = from; t <= host_now + 24h; t += 24h) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    if (!::gmtime_r(&tt, &tm)) continue;
    char name[32];
    std::snprintf(name, sizeof name, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    if (out.empty() || out.back() != name) out.emplace_back(name);
  }
  return out;
}

std::vector<std::string> parse_rollout_listing(std::string_view out) {
  std::vector<std::string> paths;
  for_each_line(out, [&](std::string_view line) {
    if (is_store_rollout_path(line)) paths.emplace_back(line);
  });
  // The listing goes from the oldest day and name to the newest: a new thread is at its end.
  if (paths.size() > kRemoteListedRollouts) {
    // Of 1200 paths the first 200 go.
    paths.erase(paths.begin(), paths.end() - kRemoteListedRollouts);
  }
  return paths;
}

std::optional<std::chrono::system_clock::time_point> parse_host_time(std::string_view out) {
  // 2200-01-01: no clock's reading lies past it, and the clock's nanoseconds end in 2262, so
  // the days around a later one could not be counted.
  constexpr long long kLatestHostTime = 7258118400;
  // Removing "\n" before "\r" takes off a "\r\n" ending too. One line end is allowed; a space or
  // any other text around the number gives nullopt.
  if (out.ends_with('\n')) out.remove_suffix(1);
  if (out.ends_with('\r')) out.remove_suffix(1);
  long long seconds = 0;
  auto [end, ec] = std::from_chars(out.data(), out.data() + out.size(), seconds);
  if (out.empty() || ec != std::errc() || end != out.data() + out.size() || seconds <= 0 ||
      seconds >= kLatestHostTime) {
    return std::nullopt;
  }
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::optional<RemoteRollout> parse_found_rollout(std::string_view out) {
  std::optional<RemoteRollout> found;
  for_each_line(out, [&](std::string_view line) {
    line = trim(line);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return;
    std::string_view size_text = line.substr(0, space);
    std::string_view path = trim(line.substr(space + 1));
    std::uint64_t size = 0;
    auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    if (ec != std::errc() || end != size_text.data() + size_text.size()) return;
    if (!is_store_rollout_path(path)) return;
    const auto name = [](std::string_view p) { return p.substr(p.rfind('/') + 1); };
    // Compares file names without their day folders. Of two equal names the one listed first
    // stays.
    if (!found || name(found->path) < name(path)) found = RemoteRollout{std::string(path), size};
  });
  return found;
}

// Works on the text alone, as the folder is on the host and not on this disk. "/a/./b/../c/"
// becomes "/a/c"; a lone "/" is kept.
std::string remote_folder_form(std::string_view folder) {
  std::string out = std::filesystem::path(folder).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace pavora::engine
