#pragma once

// What each session's agent changed: baselines taken when the agent first starts and at every
// turn, the files changed since one of them ("session", "turn") or since the merge base of a
// worktree's branch ("branch"), one file's diff, and revert with undo.
//
// Threads: the status listener calls only queue work; snapshots for turns run on the service's
// own worker thread, commands on the caller's (a command worker, never the main thread). Each
// session's store is used under that session's own lock, taken after no engine lock is held
// (the engine's locks are taken briefly beneath it to read the session's record).

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/json.hpp"
#include "engine/session_status.hpp"
#include "shell/changes/baselines.hpp"
#include "shell/changes/work_queue.hpp"
#include "shell/git_worktree.hpp"

namespace pavora::shell::changes {

class ChangesService : public engine::AgentStatusListener,
                       public std::enable_shared_from_this<ChangesService> {
 public:
  // `root` holds one folder per session (<data>/changes); `git` is nullopt without git.
  ChangesService(std::weak_ptr<engine::AppHandle> app, std::weak_ptr<engine::AppState> state,
                 std::optional<Git> git, std::filesystem::path root);
  ~ChangesService() override;

  void agent_started(std::string_view internal_id) override;
  void status_changed(std::string_view internal_id, engine::AgentStatus next) override;

  // Command bodies; they block on git. `scope` is "session", "turn" or "branch".
  Json session_changes(const std::string& internal_id, const std::string& scope);
  Json file_diff(const std::string& internal_id, const std::string& scope, const std::string& path);
  Json revert_file(const std::string& internal_id, const std::string& scope,
                   const std::string& path);
  Json undo_revert(const std::string& internal_id, const std::string& path);
  // The session is gone: its snapshots go too.
  void forget(const std::string& internal_id);

  void drain() { queue_->drain(); }

 private:
  struct SessionInfo {
    std::string folder;
    std::optional<engine::SessionWorktree> worktree;
  };
  struct Compared;

  std::optional<SessionInfo> session_info(const std::string& id);
  // Why a session has no SessionInfo: it is not known, or its folder is on another machine.
  std::string no_session_info(const std::string& id);
  std::shared_ptr<std::mutex> session_lock(const std::string& id);
  std::filesystem::path session_dir(const std::string& id) const;
  void record_start(const std::string& id);
  void record_turn(const std::string& id, bool start);
  void announce_totals(const std::string& id);
  Compared compare(const std::string& id, const std::string& scope, bool fresh_now);

  std::weak_ptr<engine::AppHandle> app_;
  std::weak_ptr<engine::AppState> state_;
  std::optional<Git> git_;
  std::filesystem::path root_;
  std::shared_ptr<WorkQueue> queue_ = std::make_shared<WorkQueue>();

  std::mutex mu_;  // leaf: the maps below
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks_;
  std::map<std::string, bool, std::less<>> turn_open_;
};

// Creates the service for this application's data folder and installs it as the status
// listener. Call once, before any agent starts.
void install_changes_service(const std::shared_ptr<engine::AppHandle>& app,
                             const std::shared_ptr<engine::AppState>& state);
// The installed service; null when none was installed.
std::shared_ptr<ChangesService> changes_service(engine::AppState& state);

}  // namespace pavora::shell::changes
