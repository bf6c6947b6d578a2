#include "shell/worktree_commands.hpp"

#include <filesystem>
#include <mutex>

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

StartTaskResponse start_worktree_session(const AppPtr& app, const StatePtr& state,
                                         const std::optional<Git>& git,
                                         engine::StartSessionPayload payload,
                                         const std::string& branch, const std::string& base) {
  StartTaskResponse failed;
  if (!git) {
    failed.error = kGitMissing;
    return failed;
  }
  // Refused before anything is made.
  if (auto error = engine::payload_error(payload)) {
    failed.error = std::move(error);
    return failed;
  }
  auto creation = create_worktree(*git, payload.working_dir, branch, base);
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
