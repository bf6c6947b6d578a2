// Worktree creation and removal against real git in scratch repositories.

#include "shell/git_worktree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/git_test_support.hpp"
#include "shell/run_program.hpp"

namespace pavora::shell {
namespace {
using namespace testing;
using pavora::testing::TempDir;

class GitWorktree : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path repo_ = make_repo(tmp_.path());
  Git git_ = test_git();
};

TEST_F(GitWorktree, FindsTheRepositoryItsBranchAndTheSubfolder) {
  auto top = find_repository(git_, repo_);
  ASSERT_TRUE(top.repo) << top.error;
  EXPECT_EQ(top.repo->root, repo_);
  EXPECT_EQ(top.repo->branch, "main");
  EXPECT_TRUE(top.repo->subfolder.empty());

  auto sub = find_repository(git_, repo_ / "src");
  ASSERT_TRUE(sub.repo) << sub.error;
  EXPECT_EQ(sub.repo->root, repo_);
  EXPECT_EQ(sub.repo->subfolder, "src");

  git_ok(repo_, {"checkout", "-q", "--detach"});
  auto detached = find_repository(git_, repo_);
  ASSERT_TRUE(detached.repo);
  EXPECT_FALSE(detached.repo->branch.has_value());

  fs::create_directories(tmp_.path() / "plain");
  for (const fs::path& folder : {tmp_.path() / "plain", tmp_.path() / "missing", fs::path()}) {
    SCOPED_TRACE(folder);
    auto none = find_repository(git_, folder);
    EXPECT_FALSE(none.repo);
    EXPECT_FALSE(none.error.empty());
  }
}

TEST_F(GitWorktree, CreatesBesideTheRepositoryFromTheCurrentBranch) {
  git_ok(repo_, {"checkout", "-q", "-b", "topic"});
  write_text(repo_ / "topic.txt", "t\n");
  git_ok(repo_, {"add", "."});
  git_ok(repo_, {"commit", "-q", "-m", "topic"});

  auto made = create_worktree(git_, repo_ / "src", "pavora/fix-login", "");
  ASSERT_TRUE(made.created) << made.error;
  const fs::path path = tmp_.path() / "repo.worktrees" / "fix-login";
  EXPECT_EQ(made.created->worktree.path, path.string());
  EXPECT_EQ(made.created->worktree.branch, "pavora/fix-login");
  EXPECT_EQ(made.created->worktree.repo, repo_.string());
  // The chosen subfolder's counterpart, so the agent starts where the user pointed.
  EXPECT_EQ(made.created->working_dir, path / "src");
  // Based on the checked-out branch, not on main.
  EXPECT_TRUE(fs::exists(path / "topic.txt"));
  EXPECT_EQ(git_ok(path, {"symbolic-ref", "--short", "HEAD"}), "pavora/fix-login\n");
  // Nothing inside the repository itself.
  EXPECT_EQ(git_ok(repo_, {"status", "--porcelain"}), "");

  // A second worktree from a linked one still goes beside the main folder; an explicit base.
  auto second = create_worktree(git_, path, "other", "main");
  ASSERT_TRUE(second.created) << second.error;
  EXPECT_EQ(second.created->worktree.path, (tmp_.path() / "repo.worktrees" / "other").string());
  EXPECT_FALSE(fs::exists(second.created->worktree.path + "/topic.txt"));
}

// Every refusal leaves the repository, its branches and the disk as they were.
TEST_F(GitWorktree, ErrorsLeaveNothingBehind) {
  fs::create_directories(tmp_.path() / "plain");
  git_ok(repo_, {"branch", "taken"});
  struct Case {
    const char* what;
    fs::path folder;
    std::string branch;
    std::string base;
    std::function<void()> prepare;
    std::string error;
  };
  const fs::path occupied = tmp_.path() / "repo.worktrees" / "occupied";
  const std::vector<Case> cases = {
      {"not a repository", tmp_.path() / "plain", "b1", "", {}, "Not a git repository: "},
      {"folder missing", tmp_.path() / "nowhere", "b2", "", {}, "Folder does not exist: "},
      {"invalid branch", repo_, "bad..name", "", {}, "Not a valid branch name: bad..name"},
      {"branch exists", repo_, "taken", "", {}, "Branch already exists: taken"},
      {"folder exists", repo_, "pavora/occupied", "", [&] { fs::create_directories(occupied); },
       "Folder already exists: " + occupied.string()},
      {"unknown base", repo_, "b3", "nope", {}, "Base is not a commit: nope"},
      {"base read as an option", repo_, "b4", "--orphan", {}, "Base is not a commit: --orphan"},
      // Git itself fails after it made the worktree and the branch.
      {"git fails", repo_, "b5", "",
       [&] {
         write_text(repo_ / ".git" / "hooks" / "post-checkout",
                    "#!/bin/sh\necho hook refused >&2\nexit 1\n");
         ::chmod((repo_ / ".git" / "hooks" / "post-checkout").c_str(), 0755);
       },
       "git worktree add failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.prepare) c.prepare();
    const auto before = tree_of(tmp_.path());
    const auto worktrees_before = git_ok(repo_, {"worktree", "list", "--porcelain"});
    auto made = create_worktree(git_, c.folder, c.branch, c.base);
    EXPECT_FALSE(made.created);
    EXPECT_EQ(made.error.rfind(c.error, 0), 0u) << made.error;
    EXPECT_EQ(tree_of(tmp_.path()), before);
    EXPECT_EQ(git_ok(repo_, {"worktree", "list", "--porcelain"}), worktrees_before);
    if (c.branch != "taken") {
      EXPECT_FALSE(branch_exists(repo_, c.branch));
    }
  }
}

TEST_F(GitWorktree, GitMissingFromThePath) {
  fs::create_directories(tmp_.path() / "empty");
  EXPECT_FALSE(find_git((tmp_.path() / "empty").string()).has_value());
  EXPECT_FALSE(find_git("relative/bin:").has_value());
}

TEST_F(GitWorktree, RemovesOnlyACleanWorktreeAndKeepsTheBranch) {
  auto made = create_worktree(git_, repo_, "pavora/w", "");
  ASSERT_TRUE(made.created) << made.error;
  const auto& w = made.created->worktree;

  struct Dirt {
    const char* what;
    std::function<void()> make;
    std::function<void()> undo;
  };
  const std::vector<Dirt> dirt = {
      {"modified file", [&] { write_text(fs::path(w.path) / "README", "changed\n"); },
       [&] {
         git_ok(w.path, {"checkout", "--", "README"});
       }},
      {"untracked file", [&] { write_text(fs::path(w.path) / "new.txt", "n\n"); },
       [&] { fs::remove(fs::path(w.path) / "new.txt"); }},
      {"staged change",
       [&] {
         write_text(fs::path(w.path) / "README", "staged\n");
         git_ok(w.path, {"add", "README"});
       },
       [&] {
         git_ok(w.path, {"reset", "-q", "--hard"});
       }},
  };
  for (const auto& d : dirt) {
    SCOPED_TRACE(d.what);
    d.make();
    auto check = worktree_has_changes(git_, w.path);
    EXPECT_EQ(check.has_changes, true);
    auto refused = remove_worktree(git_, w);
    EXPECT_FALSE(refused.removed);
    EXPECT_TRUE(refused.had_changes);
    EXPECT_TRUE(fs::exists(w.path));
    d.undo();
  }

  auto removed = remove_worktree(git_, w);
  EXPECT_TRUE(removed.removed) << removed.error;
  EXPECT_FALSE(fs::exists(w.path));
  // The emptied .worktrees folder goes too; the branch stays.
  EXPECT_FALSE(fs::exists(tmp_.path() / "repo.worktrees"));
  EXPECT_TRUE(branch_exists(repo_, "pavora/w"));
}

TEST_F(GitWorktree, AWorktreeFolderAlreadyGoneIsPruned) {
  auto made = create_worktree(git_, repo_, "gone", "");
  ASSERT_TRUE(made.created) << made.error;
  fs::remove_all(made.created->worktree.path);
  auto removed = remove_worktree(git_, made.created->worktree);
  EXPECT_TRUE(removed.removed) << removed.error;
  EXPECT_EQ(git_ok(repo_, {"worktree", "list", "--porcelain"}).find("gone"), std::string::npos);
  EXPECT_TRUE(branch_exists(repo_, "gone"));
}

// The runner under git: output collected, exit status, the time bound, a program that is not
// there.
TEST(RunProgram, CollectsOutputAndBoundsTheRun) {
  ProgramRun ok{"/bin/sh", {"-c", "printf out; printf err >&2; exit 3"}, {}, {}};
  ok.timeout = std::chrono::seconds(20);
  auto r = run_program(ok);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.succeeded());

  // A child that keeps the pipes open past its parent is killed with the group.
  ProgramRun hang{"/bin/sh", {"-c", "sleep 30 & sleep 30"}, {}, {}};
  hang.timeout = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  auto h = run_program(hang);
  EXPECT_TRUE(h.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  auto missing = run_program(ProgramRun{"/nonexistent/git", {}, {}, {}});
  EXPECT_FALSE(missing.spawn_error.empty());
}

}  // namespace
}  // namespace pavora::shell
