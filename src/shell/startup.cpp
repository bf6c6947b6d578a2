/*
 * Brings the application state up before commands are served: the changes service and host runner
 * first, then the stored session list, then usage, and last an optional session described by two
 * environment variables and the current directory.
 */
#include "shell/startup.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/agent.hpp"
#include "engine/store.hpp"
#include "engine/usage_restore.hpp"
#include "engine/utf8.hpp"
#include "shell/changes/changes_service.hpp"
#include "shell/remote_commands.hpp"

namespace pavora::shell {
namespace {

std::optional<std::string> current_dir() {
  std::vector<char> buf(4096);
  while (true) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
    // ERANGE means the path did not fit, so the buffer doubles and the call is repeated; other
    // errors end the search. From 4096 bytes, the size check still lets 1 MiB double, so the last
    // try uses 2 MiB.
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::optional<engine::StartSessionPayload> auto_session_payload(
    const char* auto_create, const char* auto_create_dir, const std::optional<std::string>& cwd) {
  // The null test comes first because a string_view must not be built from a null pointer.
  if (!auto_create || std::string_view(auto_create) != "1") return std::nullopt;
  engine::StartSessionPayload p;
  p.label = "Auto session";
  // An empty PVR_AUTO_CREATE_DIR is used as given: only an unset or non-text one falls back.
  if (auto_create_dir && engine::is_valid_utf8(auto_create_dir)) {
    p.working_dir = auto_create_dir;
  } else if (cwd) {
    p.working_dir = engine::decode_utf8_lossy(*cwd);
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
  changes::install_changes_service(app, state);
  install_host_runner();
  auto stored = engine::read_sessions_from_disk();
  {
    std::lock_guard lock(state->sessions_mu);
    // Replaces the whole list, so it has to precede the automatic session's creation below: an
    // entry added earlier would be lost.
    state->sessions = std::move(stored);
  }
  engine::restore_usage_at_start(app, state);
  auto payload = auto_session_payload(std::getenv("PVR_AUTO_CREATE"),
                                      std::getenv("PVR_AUTO_CREATE_DIR"), current_dir());
  if (payload) engine::create_session_from_payload(app, state, *payload);
}

}  // namespace pavora::shell
