#include "shell/worktree_commands.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/agent.hpp"
#include "engine/log.hpp"
#include "engine/store.hpp"
#include "engine/terminal.hpp"
#include "shell/worktree_jobs.hpp"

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

std::function<StartTaskResponse()> refused(std::string error) {
  return [error = std::move(error)] {
    StartTaskResponse failed;
    failed.error = error;
    return failed;
  };
}

}  // namespace

std::function<StartTaskResponse()> start_worktree_session(
    const AppPtr& app, const StatePtr& state, const std::optional<Git>& git,
    engine::StartSessionPayload payload, const std::string& branch, const std::string& base,
    const std::optional<std::string>& request_id) {
  if (!git) return refused(kGitMissing);
  // Refused before anything is made, as the session would be once it has its worktree.
  engine::StartSessionPayload in_worktree = payload;
  in_worktree.worktree.emplace();
  if (auto error = engine::payload_error(in_worktree)) return refused(std::move(*error));
  std::shared_ptr<StartRequest> request;
  if (request_id) {
    if (request_id->empty() || request_id->size() > kMaxRequestId) {
      return refused("Not a valid request id: empty or longer than " +
                     std::to_string(kMaxRequestId) + " bytes");
    }
    request = StartRequest::begin(*request_id);
    if (!request) return refused("A worktree creation with this request id is under way already");
  }
  return [app, state, git = *git, payload = std::move(payload), branch, base, request]() mutable {
    StartTaskResponse failed;
    std::function<bool()> keep;
    if (request) {
      git.cancel = request->signal();
      keep = [&request] { return request->commit(); };
    }
    auto creation = create_worktree(git, payload.working_dir, branch, base, keep);
    if (!creation.created) {
      // A cancel that came as the creation failed on its own is answered as such: it was
      // told it took effect, and nothing is left either way.
      if (request && !request->commit()) creation.error = kWorktreeStartCancelled;
      engine::app_log()->warn("start_worktree_session dir={} branch={}: {}", payload.working_dir,
                              branch, creation.error);
      failed.error = creation.error;
      return failed;
    }
    payload.working_dir = creation.created->working_dir.string();
    payload.worktree = creation.created->worktree;
    return engine::create_session_from_payload(app, state, payload);
  };
}

CommandResponse cancel_worktree_start(std::string_view request_id) {
  if (!cancel_start_request(request_id)) return CommandResponse::failure(kNoStartRequest);
  engine::app_log()->info("worktree creation cancelled by the user");
  return CommandResponse::success();
}

std::function<CommandResponse()> delete_session_and_worktree(const AppPtr& app,
                                                             const StatePtr& state,
                                                             const std::optional<Git>& git,
                                                             std::string_view id) {
  std::optional<engine::SessionWorktree> worktree;
  {
    std::lock_guard lock(state->sessions_mu);
    engine::Session* s = engine::find_session(state->sessions, id);
    if (!s) return [] { return CommandResponse::failure(kSessionNotFound); };
    worktree = s->worktree;
  }
  if (worktree && !git) return [] { return CommandResponse::failure(kGitMissing); };
  // Git runs without the list lock: engine threads that record an agent's id, and the commands
  // answered meanwhile, need not wait for it.
  return [app, state, git, worktree, id = std::string(id)]() -> CommandResponse {
    if (worktree) {
      auto claim = WorktreeClaim::take({WorktreeClaim::folder(worktree->path)});
      if (!claim) return CommandResponse::failure(kWorktreeBusy + worktree->branch);
      // Every refusal is checked before the agent is stopped, so a refusal, or a worktree git
      // cannot read, changes nothing. A folder already gone is left to remove_worktree, which
      // prunes it.
      std::optional<RemovalCheck> check;
      if (exists_at_all(worktree->path)) {
        check = check_worktree_removal(*git, *worktree);
        if (!check->ok) return CommandResponse::failure(check->error);
        if (!check->refusal.empty()) return CommandResponse::failure(check->refusal);
      }
      // The agent leaves the folder before it goes.
      engine::kill_session_pty(*state, id);
      auto removal = remove_worktree(*git, *worktree, check ? &*check : nullptr);
      if (!removal.refusal.empty()) return CommandResponse::failure(removal.refusal);
      if (!removal.removed) return CommandResponse::failure(removal.error);
    }
    return delete_session(*app, *state, id);
  };
}

}  // namespace pavora::shell
