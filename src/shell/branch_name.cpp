/*
 * Checks branch names against git's rules and turns a branch into a folder name. The check tests
 * the whole name first, then its bytes, then each part between slashes, and stops at the first
 * failure. The folder conversion does not depend on the check and takes any input. Neither
 * function keeps state.
 */
#include "shell/branch_name.hpp"

namespace pavora::shell {
namespace {

// Bytes git refuses anywhere in a reference name.
bool forbidden_byte(unsigned char c) {
  if (c < 0x20 || c == 0x7f) return true;
  switch (c) {
    case ' ':
    case '~':
    case '^':
    case ':':
    case '?':
    case '*':
    case '[':
    case '\\':
      return true;
    default:
      return false;
  }
}

bool valid_component(std::string_view part) {
  // Applied per part, so "a.lock/b" fails just as "b.lock" does. The empty test must come first,
  // because front() needs a character.
  return !part.empty() && part.front() != '.' && !part.ends_with(".lock");
}

bool folder_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool is_valid_branch_name(std::string_view name) {
  if (name.empty() || name == "@" || name == "HEAD" || name.front() == '-') return false;
  if (name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  if (name.find("@{") != std::string_view::npos) return false;
  for (char c : name) {
    if (forbidden_byte(static_cast<unsigned char>(c))) return false;
  }
  // Splitting on "/" also rejects a leading or trailing slash and "//": each leaves an empty
  // component.
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find('/', start);
    // For the last part `end` is npos; the count is then larger than what remains, and substr
    // stops at the end of the name.
    if (!valid_component(name.substr(start, end - start))) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string worktree_folder_name(std::string_view branch) {
  constexpr std::string_view kPrefix = "pavora/";
  if (branch.starts_with(kPrefix)) branch.remove_prefix(kPrefix.size());
  std::string out;
  for (char c : branch) {
    // A non-ASCII character fails byte by byte but adds one "-" at most. "a/é-b" gives "a--b": the
    // slash and "é" share a dash, and the branch's own dash is kept.
    if (folder_byte(static_cast<unsigned char>(c))) {
      out.push_back(c);
    } else if (out.empty() || out.back() != '-') {
      out.push_back('-');
    }
  }
  auto trimmed = [](char c) { return c == '-' || c == '.'; };
  while (!out.empty() && trimmed(out.back())) out.pop_back();
  std::size_t first = 0;
  while (first < out.size() && trimmed(out[first])) ++first;
  out.erase(0, first);
  // Dots are trimmed too, so ".." ends up as "worktree", not as the parent folder. Different
  // branches can share a result: "a/b" and "a-b" both give "a-b".
  return out.empty() ? "worktree" : out;
}

}  // namespace pavora::shell
