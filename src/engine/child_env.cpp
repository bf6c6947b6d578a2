/*
 * Works out what a child process starts with: search path, program file, folder and environment.
 * The search path is the application's PATH, widened by a default list, followed by folders from a
 * login-shell probe. That probe shares one mutex-guarded state with its waiters: one side marks it
 * pending and later delivers, the other says the value is wanted and may wait for it. A child's
 * path can be computed before delivery and then simply lacks the probe's folders.
 */
#include "engine/child_env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "engine/utf8.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX leaves it undeclared

namespace pavora::engine {
namespace fs = std::filesystem;

namespace {

// Tries a non-empty HOME, then the password database, then "/", so there is always a path to
// return.
fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r keeps the strings of `pw` in this buffer, so pw_dir must be copied into a path
  // before the function returns.
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return fs::path("/");
}

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// `mu` guards the three values. `delivered` signals that `pending` fell and `wanted_changed` that
// `wanted` rose; `wanted` is never lowered again.
struct LoginPath {
  std::mutex mu;
  std::condition_variable delivered;
  std::condition_variable wanted_changed;
  bool pending = false;
  bool wanted = false;
  std::string folders;
};

LoginPath& login_path() {
  static auto* value = new LoginPath();  // never destroyed: probe threads may outlive main
  return *value;
}

// Compares whole entries as text, so "/usr/bin" is not found in "/usr/bin2" or "/usr/bin/".
bool has_folder(std::string_view list, std::string_view folder) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(start, end - start) == folder) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string append_search_folders(std::string_view base, std::string_view extra) {
  std::string out(base);
  std::size_t start = 0;
  // With <= the entry after the last colon is visited too; setting start to size + 1 then ends the
  // loop.
  while (start <= extra.size()) {
    std::size_t end = extra.find(':', start);
    if (end == std::string_view::npos) end = extra.size();
    std::string_view dir = extra.substr(start, end - start);
    start = end + 1;
    // Checking against `out` rather than `base` also drops repeats inside `extra`: "/usr/bin" with
    // "/a:bin::/usr/bin:/a" gives "/usr/bin:/a".
    if (dir.empty() || dir.front() != '/' || has_folder(out, dir)) continue;
    if (!out.empty()) out += ':';
    out += dir;
  }
  return out;
}

void begin_login_path_probe() {
  auto& lp = login_path();
  std::lock_guard lock(lp.mu);
  lp.pending = true;
}

void set_login_path(std::optional<std::string> path) {
  auto& lp = login_path();
  {
    std::lock_guard lock(lp.mu);
    // Cleared even when the probe failed or its text is rejected, so that waiters are released;
    // `folders` then keeps its earlier value.
    lp.pending = false;
    // Only text the rest of the system can pass on: a PATH that is not UTF-8 is left out whole.
    if (path && is_valid_utf8(*path)) lp.folders = std::move(*path);
  }
  lp.delivered.notify_all();
}

void wait_login_path(std::chrono::milliseconds limit) {
  // Must come before the lock below: want_login_path takes the same non-recursive mutex.
  // Announcing the want first also lets a probe held in await_login_path_wanted start.
  want_login_path();
  auto& lp = login_path();
  std::unique_lock lock(lp.mu);
  lp.delivered.wait_for(lock, limit, [&] { return !lp.pending; });
}

void want_login_path() {
  auto& lp = login_path();
  {
    std::lock_guard lock(lp.mu);
    lp.wanted = true;
  }
  lp.wanted_changed.notify_all();
}

void await_login_path_wanted(std::chrono::milliseconds limit) {
  auto& lp = login_path();
  std::unique_lock lock(lp.mu);
  lp.wanted_changed.wait_for(lock, limit, [&] { return lp.wanted; });
}

bool login_path_pending() {
  auto& lp = login_path();
  std::lock_guard lock(lp.mu);
  return lp.pending;
}

std::string child_search_path() {
  std::string base = compute_child_path(std::getenv("PATH"));
  auto& lp = login_path();
  std::lock_guard lock(lp.mu);
  // The login shell's folders go last, so a program found in an earlier folder keeps precedence.
  return append_search_folders(base, lp.folders);
}

std::string compute_child_path(const char* app_path) {
  if (app_path == nullptr) return std::string(kDefaultSearchPath);
  std::string_view p(app_path);
  if (!is_valid_utf8(p) || is_blank(p)) return std::string(kDefaultSearchPath);
  if (p.find("/usr/local/bin") != std::string_view::npos ||
      p.find("/opt/homebrew/bin") != std::string_view::npos) {
    return std::string(p);
  }
  // Folders may appear twice in the result, which is harmless because a lookup stops at the first
  // match.
  return std::string(p) + ":" + std::string(kDefaultSearchPath);
}

std::optional<fs::path> resolve_program(std::string_view name, std::string_view path_value) {
  // A name with a slash would be a path and bypass the search, so it is refused.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string_view dir = path_value.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry means the current folder: a cloned repository could plant a
    // program of the same name there.
    if (dir.empty() || dir.front() != '/') continue;
    fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    // A folder can carry the execute bit too, so access alone would not do. The error_code
    // overload turns a failed lookup into a plain false.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

fs::path child_working_dir(const std::string& working_dir) {
  std::error_code ec;
  if (!working_dir.empty() && fs::is_directory(working_dir, ec)) return fs::path(working_dir);
  return home_dir();
}

std::vector<std::string> build_child_env(std::string_view path_value) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // The inherited values are skipped so that each of these names occurs exactly once, with the
    // value appended below.
    if (entry.starts_with("TERM=") || entry.starts_with("COLORTERM=") ||
        entry.starts_with("PATH=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.emplace_back("TERM=xterm-256color");
  env.emplace_back("COLORTERM=truecolor");
  env.push_back("PATH=" + std::string(path_value));
  return env;
}

}  // namespace pavora::engine
