#include "engine/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "engine/agent.hpp"
#include "engine/file_io.hpp"
#include "engine/log.hpp"
#include "engine/logs.hpp"
#include "engine/unique_id.hpp"

namespace pavora::engine {
namespace fs = std::filesystem;

namespace {

fs::path sessions_path() {
  return app_data_dir() / "sessions.json";
}

// nullopt when the file is missing; otherwise its parsed list, or an empty optional list
// (nullopt inside) when it cannot be read as one.
enum class FileState { Missing, Valid, Invalid };

FileState read_list(const fs::path& path, std::vector<Session>& out) {
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return FileState::Missing;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  if (in) ss << in.rdbuf();
  Json j = Json::parse(ss.str(), nullptr, false);
  if (j.is_discarded()) return FileState::Invalid;
  auto list = sessions_from_json(j);
  if (!list) return FileState::Invalid;
  out = std::move(*list);
  return FileState::Valid;
}

// The next free "local-" id: never one already issued by this process, never one in the list.
std::string next_session_id(const std::vector<Session>& list) {
  static std::atomic<std::uint64_t> last_issued{0};
  auto taken = [&](std::uint64_t ms) {
    std::string id = "local-" + std::to_string(ms);
    for (const auto& s : list) {
      if (s.internal_id == id) return true;
    }
    return false;
  };
  return "local-" + std::to_string(unique_millis(epoch_millis(std::chrono::system_clock::now()),
                                                 last_issued, taken));
}

}  // namespace

std::vector<Session> read_sessions_from_disk() {
  std::vector<Session> list;
  if (read_list(sessions_path(), list) != FileState::Valid) return {};
  return list;
}

void write_sessions_to_disk(const std::vector<Session>& list) {
  const fs::path path = sessions_path();
  const fs::path dir = path.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);

  // A file we cannot read back as a list may still hold sessions someone wants: keep it.
  std::vector<Session> ignored;
  if (read_list(path, ignored) == FileState::Invalid) {
    auto bad = dir / ("sessions.json.bad-" +
                      std::to_string(epoch_millis(std::chrono::system_clock::now())));
    fs::rename(path, bad, ec);
  }

  const std::string text = to_json(list).dump(2);
  // A crash mid-write leaves the old list or the new one, never a torn file.
  write_file_atomic(path, to_json(list).dump(2), 0666, false, true);
}

void persist_and_announce(AppHandle& app, const std::vector<Session>& list) {
  write_sessions_to_disk(list);
  app.emit("sessions-updated", Json{{"sessions", to_json(list)}});
}

Session* find_session(std::vector<Session>& list, std::string_view internal_id) {
  for (auto& s : list) {
    if (s.internal_id == internal_id) return &s;
  }
  return nullptr;
}

StartTaskResponse create_session_from_payload(const std::shared_ptr<AppHandle>& app,
                                              const std::shared_ptr<AppState>& state,
                                              const StartSessionPayload& payload) {
  const bool resume = payload.codex_id.has_value();
  app_log()->info("start_new_session label={} dir={} mode={} search={} resume={}", payload.label,
                  payload.working_dir, payload.mode, payload.search_enabled, resume);

  std::lock_guard lock(state->sessions_mu);
  const std::string now = now_iso();
  Session s;
  s.internal_id = next_session_id(state->sessions);
  s.codex_id = payload.codex_id;
  s.label = payload.label;
  s.created_at = now;
  s.last_used_at = now;
  s.working_dir = payload.working_dir;
  s.mode = payload.mode;
  s.auto_bootstrap = payload.auto_bootstrap;
  s.search_enabled = payload.search_enabled;
  s.auto_run_tabs = payload.auto_run_tabs;
  s.run_tabs_instructed = false;
  s.stream_run_output = payload.stream_run_output;
  s.stream_interval_ms = payload.stream_interval_ms;
  s.stream_errors_only = payload.stream_errors_only;
  s.worktree = payload.worktree;
  state->sessions.push_back(s);
  write_sessions_to_disk(state->sessions);

  spawn_session_pty(app, state, s, resume);
  app->emit("sessions-updated", Json{{"sessions", to_json(state->sessions)}});

  StartTaskResponse r;
  r.ok = true;
  r.internal_id = s.internal_id;
  return r;
}

}  // namespace pavora::engine
