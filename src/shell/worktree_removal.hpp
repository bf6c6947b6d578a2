#pragma once

#include <string>

#include "engine/session.hpp"
#include "shell/git_worktree.hpp"

namespace pavora::shell {

inline constexpr const char* kWorktreeHasChanges =
    "The worktree has uncommitted changes, so it was kept.";

inline constexpr const char* kWorktreeHasCommitsOnNoBranch =
    "The worktree's HEAD holds commits that are on no branch, so it was kept.";

// Whether a session's worktree may be removed. `git worktree remove` (never forced) refuses a
// worktree with changes, a locked one and one with submodules; files git ignores it would
// delete, but they are often work of their own (secrets, databases), so they keep it too, and so
// do commits only its detached HEAD holds, which git would let go with it. All of it is checked
// before anything is stopped, so a refusal changes nothing.
struct RemovalCheck {
  bool ok = false;      // git could tell; else `error`
  std::string refusal;  // when ok: why the worktree stays (a sentence for the user); empty when
                        // it may go
  std::string error;
};
// Runs git in the worktree and its repository; the folder must exist.
RemovalCheck check_worktree_removal(const Git& git, const engine::SessionWorktree& worktree);

struct WorktreeRemoval {
  bool removed = false;
  std::string refusal;  // kept, as check_worktree_removal says why; nothing was touched
  std::string error;    // git could not tell, or failed
};
// Removes a worktree that check_worktree_removal lets go, with `git worktree remove` (the
// branch stays). A worktree folder already gone is dropped from the repository's list (that
// entry only) and counts as removed. `checked` is the caller's own check_worktree_removal answer
// for this worktree, when it has one: it is then not asked again.
WorktreeRemoval remove_worktree(const Git& git, const engine::SessionWorktree& worktree,
                                const RemovalCheck* checked = nullptr);

}  // namespace pavora::shell
