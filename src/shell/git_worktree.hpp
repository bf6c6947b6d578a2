#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session.hpp"
#include "shell/run_program.hpp"

namespace pavora::shell {

// Git as the commands use it: one executable found along the children's PATH, always started
// directly with an argument list. Every function here runs git to completion on the calling
// thread (a command worker, for commands) and takes no lock beyond its worktree claims.
struct Git {
  std::filesystem::path program;
  std::vector<std::string> env;
  std::chrono::milliseconds timeout{120'000};
  // When raised, the running git is killed with its process group and no further git starts.
  std::shared_ptr<RunCancel> cancel;
};

// Git along `path_value` (the PATH given to children); nullopt when there is none. Its
// environment is the application's own with that PATH, without the variables that would point
// git at another repository than the folder it is run in.
std::optional<Git> find_git(std::string_view path_value);
// find_git over the PATH computed from the application's own.
std::optional<Git> find_git();

inline constexpr const char* kGitMissing = "git was not found on the PATH";

struct GitOutput {
  bool ok = false;
  bool cancelled = false;  // stopped through Git::cancel
  std::string out;         // standard output
  std::string error;       // when !ok: git's own message ("fatal: " dropped), or why it did not run
};
// git -C <dir> <args...>
GitOutput run_git(const Git& git, const std::filesystem::path& dir,
                  const std::vector<std::string>& args);

// The repository a folder lies in.
struct GitRepository {
  std::filesystem::path root;         // the main working folder (also from a linked worktree)
  std::filesystem::path toplevel;     // the working folder that holds `folder`
  std::filesystem::path subfolder;    // `folder` relative to toplevel ("" at its top)
  std::optional<std::string> branch;  // checked out in toplevel; nullopt when detached
};
struct RepositoryLookup {
  std::optional<GitRepository> repo;
  std::string error;  // when there is no repo: why
};
RepositoryLookup find_repository(const Git& git, const std::filesystem::path& folder);

// Where the worktree of `branch` goes: <root>.worktrees/<folder name>, beside the repository.
std::filesystem::path worktree_path_for(const std::filesystem::path& repo_root,
                                        std::string_view branch);

struct CreatedWorktree {
  engine::SessionWorktree worktree;
  std::filesystem::path working_dir;  // the chosen folder's counterpart inside the worktree
};
struct WorktreeCreation {
  std::optional<CreatedWorktree> created;
  std::string error;
};
// `git worktree add -b <branch> <path> <base>` for the repository of `folder`; an empty base
// means the folder's current branch (HEAD when detached). Checks first what it can (branch
// name, repository, branch and folder not taken, base a commit), and on a failure of git
// itself removes whatever the attempt left: the folder, the branch, an emptied .worktrees
// folder. So an error leaves the repository and the disk as they were.
//
// The folder and the branch are claimed (WorktreeClaim) from the first check to the end: a
// second creation or a removal of either is refused meanwhile. A raised `git.cancel` stops the
// creation with kWorktreeStartCancelled and the same clean-up; so does `keep` answering false
// once git has made the worktree (the caller's last chance to call it off). What git made is
// otherwise never removed.
WorktreeCreation create_worktree(const Git& git, const std::filesystem::path& folder,
                                 const std::string& branch, const std::string& base,
                                 const std::function<bool()>& keep = {});

inline constexpr const char* kWorktreeBusy =
    "A worktree for this branch or folder is being created or removed already: ";

// Whether anything is at `p`, a dangling symlink included.
bool exists_at_all(const std::filesystem::path& p);
// Removes `dir` when it is an empty folder (a .worktrees folder whose last worktree is gone).
void remove_if_empty(const std::filesystem::path& dir);

}  // namespace pavora::shell
