#include "shell/startup.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/agent.hpp"
#include "engine/store.hpp"

namespace pavora::shell {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or the negated length (at least
// 1) of the invalid part to replace.
int sequence_length(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<std::size_t>(i) >= s.size()) return -i;
    unsigned char b = byte(static_cast<std::size_t>(i));
    if (b < lo || b > hi) return -i;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

std::optional<std::string> current_dir() {
  std::vector<char> buf(4096);
  while (true) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    int n = sequence_length(bytes);
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    int n = sequence_length(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, static_cast<std::size_t>(n)));
    } else {
      out += "\xEF\xBF\xBD";
      n = -n;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<engine::StartSessionPayload> auto_session_payload(
    const char* auto_create, const char* auto_create_dir, const std::optional<std::string>& cwd) {
  if (!auto_create || std::string_view(auto_create) != "1") return std::nullopt;
  engine::StartSessionPayload p;
  p.label = "Auto session";
  // An empty PVR_AUTO_CREATE_DIR is used as given: only an unset or non-text one falls back.
  if (auto_create_dir && is_valid_utf8(auto_create_dir)) {
    p.working_dir = auto_create_dir;
  } else if (cwd) {
    p.working_dir = utf8_lossy(*cwd);
  } else {
    p.working_dir = ".";
  }
  p.mode = "normal";
  p.auto_bootstrap = true;
  p.search_enabled = false;
  p.auto_run_tabs = false;
  p.stream_run_output = false;
  p.stream_interval_ms = engine::kDefaultStreamIntervalMs;
  p.stream_errors_only = false;
  return p;
}

void run_setup_step(const std::shared_ptr<engine::AppHandle>& app,
                    const std::shared_ptr<engine::AppState>& state) {
  auto stored = engine::read_sessions_from_disk();
  {
    std::lock_guard lock(state->sessions_mu);
    state->sessions = std::move(stored);
  }
  auto payload = auto_session_payload(std::getenv("PVR_AUTO_CREATE"),
                                      std::getenv("PVR_AUTO_CREATE_DIR"), current_dir());
  if (payload) engine::create_session_from_payload(app, state, *payload);
}

}  // namespace pavora::shell
