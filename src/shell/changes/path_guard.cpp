/*
 * Decides whether a path may be used under a session's folder, returning a message for the user
 * when it may not. A check on the text alone comes first, then one against the disk that resolves
 * links in the folders above the file.
 */
#include "shell/changes/path_guard.hpp"

namespace pavora::shell::changes {
namespace fs = std::filesystem;

namespace {

// Compares whole parts, so "/w/ab" does not lie within "/w/a" although the text matches. Equal
// paths count as within.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> plain_path_problem(std::string_view path) {
  if (path.empty()) return "The path is empty.";
  if (path.find('\0') != std::string_view::npos) return "The path holds a NUL byte.";
  if (path.front() == '/') return "The path must be relative to the session's folder.";
  std::size_t start = 0;
  // The `<=` gives a trailing slash its own empty last part: for "a/" the second round starts at
  // 2, the size, and refuses the path.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") {
      return "The path must name a file inside the session's folder.";
    }
    if (part == ".git") return "The path lies in a .git folder.";
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> session_path_problem(const fs::path& folder, std::string_view path) {
  if (auto problem = plain_path_problem(path)) return problem;
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return "The session's folder cannot be read: " + ec.message();
  // The nearest existing folder above the file, with its links resolved: a link among the
  // folders may point anywhere.
  fs::path parent = (folder / fs::path(std::string(path))).parent_path();
  while (true) {
    // The link itself is looked at, not its target, so a dangling link stops the climb and makes
    // canonical fail below instead of being stepped over.
    auto st = fs::symlink_status(parent, ec);
    if (!ec && fs::exists(st)) break;
    if (parent == folder || !parent.has_parent_path() || parent == parent.parent_path()) break;
    parent = parent.parent_path();
  }
  const fs::path resolved = fs::canonical(parent, ec);
  if (ec) return "The path cannot be resolved: " + ec.message();
  if (!lies_within(resolved, root)) return "The path leads outside the session's folder.";
  return std::nullopt;
}

}  // namespace pavora::shell::changes
