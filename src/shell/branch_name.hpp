#pragma once

#include <string>
#include <string_view>

namespace pavora::shell {

// True when git accepts `name` as a new branch name: what `git check-ref-format --branch`
// accepts for refs/heads/<name>, minus the "@{-N}" shorthand, plus git's own refusals of a
// leading "-" and of "HEAD".
bool is_valid_branch_name(std::string_view name);

// The folder name of a branch's worktree: the branch without the "pavora/" prefix the dialog
// suggests, every run of characters other than ASCII letters, digits, ".", "_" and "-" turned
// into one "-" (a "-" of the branch stays), leading and trailing "-" and "." dropped; "worktree"
// when nothing is left.
std::string worktree_folder_name(std::string_view branch);

}  // namespace pavora::shell
