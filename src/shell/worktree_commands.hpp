#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json.hpp"
#include "engine/session.hpp"
#include "shell/git_worktree.hpp"
#include "shell/session_commands.hpp"
#include "shell/worktree_jobs.hpp"
#include "shell/worktree_removal.hpp"

namespace pavora::shell {

// Bodies of the commands for sessions that work in a git worktree of their own. Git may take
// long (a large checkout, a hook that never ends), so the commands that run it decide on the
// main thread what they can and hand back the rest, which runs on a command worker while other
// commands go on. `git` is nullopt when there is none (the command table passes find_git(),
// tests their own).

// For the new-session dialog: whether `working_dir` lies in a git repository. Keys in byte
// order: branch (checked out there; null when detached or not a repository), error (why it is
// not one, or null), isRepository, repository (its main folder or null), worktreesFolder (where
// new worktrees go, or null).
Json inspect_git_repository(const std::optional<Git>& git, const std::string& working_dir);

// Creates the worktree (git_worktree.hpp) for the payload's folder, then the session in it as
// start_new_session does. On any failure: ok false with the error, no session, no worktree.
// A `request_id` registers the creation for cancel_worktree_start until its session is being
// made; an id already under way, or one that is empty or longer than kMaxRequestId, is refused.
// Returns the work that does it, for a worker; what is refused outright is its answer too.
std::function<engine::StartTaskResponse()> start_worktree_session(
    const AppPtr& app, const StatePtr& state, const std::optional<Git>& git,
    engine::StartSessionPayload payload, const std::string& branch, const std::string& base,
    const std::optional<std::string>& request_id);

// Calls off the worktree creation started with `request_id`: its git is killed, what it made is
// removed, and start_worktree_session answers ok false with kWorktreeStartCancelled. Ok false
// with kNoStartRequest when none is under way (then its own answer, a session or an error, is
// on its way). Never waits for git.
engine::CommandResponse cancel_worktree_start(std::string_view request_id);

inline constexpr std::size_t kMaxRequestId = 128;
inline constexpr const char* kNoStartRequest =
    "No worktree creation with this request id is under way";

// Deletes a session together with its clean worktree; the branch stays. A worktree that must
// stay (check_worktree_removal: changes, files git ignores, a lock, submodules, commits on no
// branch) is refused with the reason and nothing changes, its agent included: the UI then offers
// to delete the session alone (delete_session). A session without a worktree is deleted as by
// delete_session. The session is looked up at once; the returned work, for a worker, does the rest.
std::function<engine::CommandResponse()> delete_session_and_worktree(const AppPtr& app,
                                                                     const StatePtr& state,
                                                                     const std::optional<Git>& git,
                                                                     std::string_view id);

}  // namespace pavora::shell
