// The readers of text that comes from outside programs and users: git's diff output, ssh
// configurations, a host as typed, listings from a remote host, the agent's state reports and
// file names sent back as base64. The first byte picks the reader; whatever the rest holds,
// nothing crashes and what is read keeps the promises its callers rely on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "engine/base64.hpp"
#include "engine/remote.hpp"
#include "engine/remote_store.hpp"
#include "engine/ssh_config.hpp"
#include "engine/state_report.hpp"
#include "shell/changes/git_output.hpp"

namespace {

using namespace pavora::engine;
namespace changes = pavora::shell::changes;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Reads back one word quoted by quote_for_remote_shell as a POSIX shell would: single-quoted
// runs and backslash-escaped characters, nothing else.
std::optional<std::string> unquote_word(std::string_view word) {
  std::string out;
  std::size_t i = 0;
  while (i < word.size()) {
    if (word[i] == '\'') {
      auto close = word.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      out.append(word.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (word[i] == '\\' && i + 1 < word.size()) {
      out += word[i + 1];
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// A relative path on the host that stays inside the folder it is read from.
bool stays_inside(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\n') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

void remote_host(std::string_view text) {
  auto parsed = parse_remote_host(text);
  if (auto* host = std::get_if<RemoteHost>(&parsed)) {
    check(!host->destination.empty() && host->destination.front() != '-');
    for (unsigned char c : host->destination) check(c > 0x20 && c != 0x7f);
    check(!host->port || (*host->port >= 1 && *host->port <= 65535));
  }
  check(unquote_word(quote_for_remote_shell(text)) == std::string(text));
}

void ssh_config(std::string_view text) {
  auto names = read_ssh_config_names(text);
  std::set<std::string> seen;
  for (const auto& h : names.hosts) {
    check(std::holds_alternative<RemoteHost>(parse_remote_host(h)));
    check(h.find_first_of("*?!") == std::string::npos);
    check(seen.insert(h).second);
  }
}

void patch(std::string_view text) {
  constexpr std::size_t kMax = 64;
  auto p = changes::parse_patch(text, kMax);
  std::size_t lines = 0;
  for (const auto& h : p.hunks) {
    for (const auto& l : h.lines) {
      check(l.kind == ' ' || l.kind == '+' || l.kind == '-');
      check(l.text.find('\n') == std::string::npos);
    }
    lines += h.lines.size();
  }
  check(lines <= kMax);
}

void raw_numstat(std::string_view text) {
  auto files = changes::parse_raw_numstat(text);
  if (!files) return;
  for (const auto& f : *files) check(!f.binary || (f.added == 0 && f.removed == 0));
}

void rollouts(std::string_view text) {
  auto listed = parse_rollout_listing(text);
  check(listed.size() <= kRemoteListedRollouts);
  for (const auto& p : listed) check(stays_inside(p));
  if (auto found = parse_found_rollout(text)) check(stays_inside(found->path));
}

void state_report(std::string_view text) {
  StateReport report;
  if (!parse_state_report(text, report)) return;
  check(!report.state.empty());
  for (const auto& [key, value] : report.fields) check(!key.empty());
}

void base64(std::string_view text) {
  check(base64_decode(base64_encode(text)) == std::string(text));
  // One spelling per name: what decodes encodes back to the same text.
  if (auto bytes = base64_decode(text)) check(base64_encode(*bytes) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      remote_host(text);
      break;
    case 1:
      ssh_config(text);
      break;
    case 2:
      patch(text);
      break;
    case 3:
      raw_numstat(text);
      break;
    case 4:
      rollouts(text);
      break;
    case 5:
      state_report(text);
      break;
    default:
      base64(text);
      break;
  }
  return 0;
}
