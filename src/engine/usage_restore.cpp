#include "engine/usage_restore.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/log.hpp"
#include "engine/session_store.hpp"
#include "engine/store.hpp"
#include "engine/threads.hpp"
#include "engine/transcript_tail.hpp"
#include "engine/usage_table.hpp"

namespace pavora::engine {
namespace fs = std::filesystem;

namespace {

// internal id -> transcript, for the threads found under `sessions_dir` (YYYY/MM/DD). A thread
// with several files (one per day it was resumed on, in some versions) takes the newest name.
std::map<std::string, fs::path> find_transcripts(
    const fs::path& sessions_dir, const std::vector<std::pair<std::string, std::string>>& ids) {
  std::map<std::string, fs::path> found;
  for_each_rollout(sessions_dir, [&](const fs::path& file) {
    const std::string name = file.filename().string();
    for (const auto& [internal_id, codex_id] : ids) {
      if (!rollout_file_has_id(name, codex_id)) continue;
      auto& slot = found[internal_id];
      if (slot.empty() || slot.filename() < file.filename()) slot = file;
    }
    return true;
  });
  return found;
}

}  // namespace

void restore_usage_at_start(const std::shared_ptr<AppHandle>& app,
                            const std::shared_ptr<AppState>& state) {
  std::vector<std::pair<std::string, std::string>> ids;
  {
    std::lock_guard lock(state->sessions_mu);
    for (const auto& s : state->sessions) {
      if (s.codex_id) ids.emplace_back(s.internal_id, *s.codex_id);
    }
  }
  if (ids.empty()) return;
  std::weak_ptr<AppState> weak = state;
  start_detached("usage restore", [app, weak, ids = std::move(ids)] {
    const auto transcripts = find_transcripts(codex_sessions_dir_from_env(), ids);
    for (const auto& [internal_id, path] : transcripts) {
      auto latest = read_latest_usage(path);
      auto live = weak.lock();
      if (!live) return;
      if (!latest) {
        app_log()->info("Cannot read Codex transcript for usage internal_id={} file={}",
                        internal_id, path.string());
        continue;
      }
      // Held so that a session deleted meanwhile does not get its usage back.
      std::lock_guard lock(live->sessions_mu);
      if (find_session(live->sessions, internal_id)) {
        restore_session_usage(*app, live->usage, internal_id, *latest);
      }
    }
  });
}

}  // namespace pavora::engine
