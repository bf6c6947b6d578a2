#include "engine/child_env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/utf8.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX leaves it undeclared

namespace pavora::engine {
namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  passwd pw{};
  passwd* found = nullptr;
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

}  // namespace

std::string compute_child_path(const char* app_path) {
  if (app_path == nullptr) return std::string(kDefaultSearchPath);
  std::string_view p(app_path);
  if (!is_valid_utf8(p) || is_blank(p)) return std::string(kDefaultSearchPath);
  if (p.find("/usr/local/bin") != std::string_view::npos ||
      p.find("/opt/homebrew/bin") != std::string_view::npos) {
    return std::string(p);
  }
  return std::string(p) + ":" + std::string(kDefaultSearchPath);
}

std::optional<fs::path> resolve_program(std::string_view name, std::string_view path_value) {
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
