#include "shell/worktree_commands.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/agent.hpp"
#include "engine/log.hpp"
#include "engine/store.hpp"
#include "engine/terminal.hpp"

namespace pavora::shell {

using engine::CommandResponse;
using engine::StartTaskResponse;

Json inspect_git_repository(const std::optional<Git>& git, const std::string& working_dir) {
  Json j = Json::object();
  j["branch"] = nullptr;
  j["error"] = nullptr;
  j["isRepository"] = false;
  j["repository"] = nullptr;
  j["worktreesFolder"] = nullptr;
  if (!git) {
    j["error"] = kGitMissing;
    return j;
  }
  auto lookup = find_repository(*git, working_dir);
  if (!lookup.repo) {
    j["error"] = lookup.error;
    return j;
  }
  if (lookup.repo->branch) j["branch"] = *lookup.repo->branch;
  j["isRepository"] = true;
  j["repository"] = lookup.repo->root.string();
  j["worktreesFolder"] = worktree_path_for(lookup.repo->root, "x").parent_path().string();
  return j;
}

namespace {

// The cancel signals of the worktree creations under way.
class RunningCreations {
 public:
  void add(const std::shared_ptr<RunCancel>& cancel) {
    std::lock_guard lock(mu_);
    running_.push_back(cancel);
  }
  void remove(const std::shared_ptr<RunCancel>& cancel) {
    std::lock_guard lock(mu_);
    std::erase(running_, cancel);
  }
  std::size_t cancel_all() {
    std::lock_guard lock(mu_);
    for (const auto& cancel : running_) cancel->cancel();
    return running_.size();
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<RunCancel>> running_;
};

RunningCreations& running_creations() {
  static auto* all = new RunningCreations();  // never destroyed: workers use it to the end
  return *all;
}

}  // namespace

StartTaskResponse start_worktree_session(const AppPtr& app, const StatePtr& state,
                                         const std::optional<Git>& git,
                                         engine::StartSessionPayload payload,
                                         const std::string& branch, const std::string& base) {
  StartTaskResponse failed;
  if (!git) {
    failed.error = kGitMissing;
    return failed;
  }
  Git cancellable = *git;
  cancellable.cancel = std::make_shared<RunCancel>();
  auto creation = [&] {
    running_creations().add(cancellable.cancel);
    struct Done {
      std::shared_ptr<RunCancel> cancel;
      ~Done() { running_creations().remove(cancel); }
    } done{cancellable.cancel};
    return create_worktree(cancellable, payload.working_dir, branch, base);
  }();
  if (!creation.created) {
    engine::app_log()->warn("start_worktree_session dir={} branch={}: {}", payload.working_dir,
                            branch, creation.error);
    failed.error = creation.error;
    return failed;
  }
  payload.working_dir = creation.created->working_dir.string();
  payload.worktree = creation.created->worktree;
  return engine::create_session_from_payload(app, state, payload);
}

CommandResponse cancel_worktree_creation() {
  if (running_creations().cancel_all() == 0) {
    return CommandResponse::failure(kNoWorktreeCreation);
  }
  engine::app_log()->info("worktree creation cancelled");
  return CommandResponse::success();
}

CommandResponse delete_session_and_worktree(const AppPtr& app, const StatePtr& state,
                                            const std::optional<Git>& git, std::string_view id) {
  std::optional<engine::SessionWorktree> worktree;
  {
    std::lock_guard lock(state->sessions_mu);
    engine::Session* s = engine::find_session(state->sessions, id);
    if (!s) return CommandResponse::failure(kSessionNotFound);
    worktree = s->worktree;
  }
  // Git runs without the list lock: engine threads that record an agent's id need not wait
  // for it, and no other command can run meanwhile.
  if (worktree) {
    if (!git) return CommandResponse::failure(kGitMissing);
    // Every refusal is checked before the agent is stopped, so a refusal, or a worktree git
    // cannot read, changes nothing. A folder already gone is left to remove_worktree, which
    // prunes it.
    if (exists_at_all(worktree->path)) {
      auto check = check_worktree_removal(*git, *worktree);
      if (!check.ok) return CommandResponse::failure(check.error);
      if (!check.refusal.empty()) return CommandResponse::failure(check.refusal);
    }
    // The agent leaves the folder before it goes.
    engine::kill_session_pty(*state, id);
    auto removal = remove_worktree(*git, *worktree);
    if (!removal.refusal.empty()) return CommandResponse::failure(removal.refusal);
    if (!removal.removed) return CommandResponse::failure(removal.error);
  }
  return delete_session(*app, *state, id);
}

}  // namespace pavora::shell
