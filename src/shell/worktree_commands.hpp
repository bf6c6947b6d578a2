#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/json.hpp"
#include "engine/session.hpp"
#include "shell/git_worktree.hpp"
#include "shell/session_commands.hpp"
#include "shell/worktree_removal.hpp"

namespace pavora::shell {

// Bodies of the commands for sessions that work in a git worktree of their own. They run on the
// main thread like every command and run git there; `git` is nullopt when there is none (the
// command table passes find_git(), tests their own).

// For the new-session dialog: whether `working_dir` lies in a git repository. Keys in byte
// order: branch (checked out there; null when detached or not a repository), error (why it is
// not one, or null), isRepository, repository (its main folder or null), worktreesFolder (where
// new worktrees go, or null).
Json inspect_git_repository(const std::optional<Git>& git, const std::string& working_dir);

// Creates the worktree (git_worktree.hpp) for the payload's folder, then the session in it as
// start_new_session does. On any failure: ok false with the error, no session, no worktree.
engine::StartTaskResponse start_worktree_session(const AppPtr& app, const StatePtr& state,
                                                 const std::optional<Git>& git,
                                                 engine::StartSessionPayload payload,
                                                 const std::string& branch,
                                                 const std::string& base);

// Deletes a session together with its clean worktree; the branch stays. A worktree that must
// stay (check_worktree_removal: changes, files git ignores, a lock, submodules) is refused with
// the reason and nothing changes, its agent included: the UI then offers to delete the session
// alone (delete_session). A session without a worktree is deleted as by delete_session.
engine::CommandResponse delete_session_and_worktree(const AppPtr& app, const StatePtr& state,
                                                    const std::optional<Git>& git,
                                                    std::string_view id);

}  // namespace pavora::shell
