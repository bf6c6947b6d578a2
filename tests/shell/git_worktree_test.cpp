// Worktree creation and removal against real git in scratch repositories.

#include "shell/git_worktree.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/git_test_support.hpp"
#include "shell/run_program.hpp"
#include "shell/worktree_jobs.hpp"
#include "shell/worktree_removal.hpp"

namespace pavora::shell {
namespace {
using namespace testing;
using pavora::testing::file_text;
using pavora::testing::TempDir;

// Drives worktree lookup, creation and removal through real git processes, and the program runner
// through /bin/sh. A fixture test starts from a one-commit repository in its own temp folder,
// calls the function under test, then asks git and the disk separately what is there, so a wrong
// result cannot vouch for itself. Members are initialised in declaration order: tmp_ has to stand
// before repo_, which is built inside it. The runner test at the end uses no repository and
// measures elapsed time instead.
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

  // With a detached HEAD there is still a repository but no branch, so the lookup has to succeed
  // with branch unset.
  git_ok(repo_, {"checkout", "-q", "--detach"});
  auto detached = find_repository(git_, repo_);
  ASSERT_TRUE(detached.repo);
  EXPECT_FALSE(detached.repo->branch.has_value());

  fs::create_directories(tmp_.path() / "plain");
  // An existing folder without a repository, a folder that does not exist and an empty path must
  // each give an error text. Git searches parent folders, so the first case holds only while the
  // temp folder itself lies outside any repository.
  for (const fs::path& folder : {tmp_.path() / "plain", tmp_.path() / "missing", fs::path()}) {
    SCOPED_TRACE(folder);
    auto none = find_repository(git_, folder);
    EXPECT_FALSE(none.repo);
    EXPECT_FALSE(none.error.empty());
  }
}

TEST_F(GitWorktree, CreatesBesideTheRepositoryFromTheCurrentBranch) {
  // topic.txt is committed on topic alone, so its presence in a worktree shows which branch that
  // worktree was based on: the first one below must have it, the second, based on main, must not.
  git_ok(repo_, {"checkout", "-q", "-b", "topic"});
  write_text(repo_ / "topic.txt", "t\n");
  git_ok(repo_, {"add", "."});
  git_ok(repo_, {"commit", "-q", "-m", "topic"});

  // The empty base selects the branch checked out in the given folder. The folder name comes from
  // the part of the branch after the slash: pavora/fix-login ends up in repo.worktrees/fix-login.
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
  // symbolic-ref fails on a detached HEAD, so this also shows that the new branch is really
  // checked out and not just its commit.
  EXPECT_EQ(git_ok(path, {"symbolic-ref", "--short", "HEAD"}), "pavora/fix-login\n");
  // Nothing inside the repository itself.
  EXPECT_EQ(git_ok(repo_, {"status", "--porcelain"}), "");

  // A second worktree from a linked one still goes beside the main folder; an explicit base.
  auto second = create_worktree(git_, path, "other", "main");
  ASSERT_TRUE(second.created) << second.error;
  EXPECT_EQ(second.created->worktree.path, (tmp_.path() / "repo.worktrees" / "other").string());
  EXPECT_FALSE(fs::exists(second.created->worktree.path + "/topic.txt"));
}

// The base is read again later in the worktree (what changed since it): a branch or tag is kept
// by its name, while a revision that depends on where HEAD is or was ("HEAD~1", "@{-1}") is kept
// as the commit it meant when the worktree was made.
TEST_F(GitWorktree, TheKeptBaseMeansTheSameCommitInTheWorktree) {
  git_ok(repo_, {"tag", "v1"});
  git_ok(repo_, {"commit", "-q", "--allow-empty", "-m", "second"});
  git_ok(repo_, {"checkout", "-q", "-b", "before"});
  git_ok(repo_, {"commit", "-q", "--allow-empty", "-m", "on before"});
  git_ok(repo_, {"checkout", "-q", "main"});
  struct Case {
    std::string base;
    bool kept_by_name;
  };
  const Case cases[] = {{"main", true},    {"v1", true},     {"refs/heads/before", true},
                        {"HEAD~1", false}, {"@{-1}", false}, {"@", false},
                        {"main~0", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto made = create_worktree(git_, repo_, "based-" + std::to_string(n++), c.base);
    ASSERT_TRUE(made.created) << made.error;
    const auto& w = made.created->worktree;
    const std::string made_from = git_ok(repo_, {"rev-parse", c.base + "^{commit}"});
    EXPECT_EQ(git_ok(w.path, {"rev-parse", "HEAD"}), made_from);
    if (c.kept_by_name) {
      EXPECT_EQ(w.base, c.base);
    } else {
      EXPECT_EQ(w.base + "\n", made_from);
    }
    EXPECT_EQ(git_ok(w.path, {"rev-parse", w.base + "^{commit}"}), made_from);
  }

  // From a detached folder, with no base given or HEAD given: its commit.
  git_ok(repo_, {"checkout", "-q", "--detach", "before"});
  const std::string detached = git_ok(repo_, {"rev-parse", "HEAD"});
  for (const char* base : {"", "HEAD"}) {
    SCOPED_TRACE(base);
    auto made = create_worktree(git_, repo_, "based-" + std::to_string(n++), base);
    ASSERT_TRUE(made.created) << made.error;
    EXPECT_EQ(made.created->worktree.base + "\n", detached);
  }
}

// Every refusal leaves the repository, its branches and the disk as they were.
TEST_F(GitWorktree, ErrorsLeaveNothingBehind) {
  fs::create_directories(tmp_.path() / "plain");
  git_ok(repo_, {"branch", "taken"});
  // A worktree of the user's that git cannot find where it expects it (moved by hand): no
  // clean-up may drop its entry.
  git_ok(repo_, {"worktree", "add", "-q", "-b", "users", (tmp_.path() / "users").string()});
  fs::rename(tmp_.path() / "users", tmp_.path() / "users-moved");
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

// Git prints paths as raw bytes, one a line: any byte of a folder's name must reach the right
// repository, and never its namesake beside it.
TEST_F(GitWorktree, FolderNamesWithLineFeedsTabsAndDashesAreTheirOwnRepositories) {
  // This is the repository a careless reader of git's output would land in: "proj\nold" cut at its
  // first line feed, or " proj " trimmed, both become "proj". Because it really exists, such a
  // mistake would go on without an error, so it is checked explicitly.
  const fs::path namesake = tmp_.path() / "proj";
  fs::create_directories(namesake);
  git_ok(namesake, {"init", "-q", "-b", "main"});
  git_ok(namesake, {"commit", "-q", "--allow-empty", "-m", "namesake"});
  const std::vector<std::string> names = {"proj\nold", "proj\n", "proj\tx",
                                          "-proj",     "--proj", " proj "};
  int n = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path folder = tmp_.path() / name;
    fs::create_directories(folder / "src");
    git_ok(folder, {"init", "-q", "-b", "main"});
    write_text(folder / "src" / "a.c", "a\n");
    git_ok(folder, {"add", "."});
    git_ok(folder, {"commit", "-q", "-m", "own"});

    auto found = find_repository(git_, folder / "src");
    ASSERT_TRUE(found.repo) << found.error;
    EXPECT_EQ(found.repo->root, folder);
    EXPECT_EQ(found.repo->toplevel, folder);
    EXPECT_EQ(found.repo->subfolder, "src");
    EXPECT_EQ(found.repo->branch, "main");

    // Each folder gets its own branch, b0 for the first to b5 for the last, so a branch turning up
    // in the namesake points to the name that caused it.
    const std::string branch = "b" + std::to_string(n++);
    auto made = create_worktree(git_, folder / "src", branch, "");
    ASSERT_TRUE(made.created) << made.error;
    const fs::path path = tmp_.path() / (name + ".worktrees") / branch;
    EXPECT_EQ(made.created->worktree.path, path.string());
    EXPECT_EQ(made.created->worktree.repo, folder.string());
    EXPECT_EQ(made.created->working_dir, path / "src");
    EXPECT_TRUE(fs::exists(path / "src" / "a.c"));
    EXPECT_TRUE(branch_exists(folder, branch));
    EXPECT_FALSE(branch_exists(namesake, branch));

    // Removal has to find its way back from the recorded paths, so it is tried with the same odd
    // names as creation.
    auto removed = remove_worktree(git_, made.created->worktree);
    EXPECT_TRUE(removed.removed) << removed.error << removed.refusal;
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_EQ(git_ok(namesake, {"worktree", "list", "--porcelain"}).find("worktrees"),
            std::string::npos);
}

// A hook that leaves a job running in the background holds git's output open long after git
// is done: the worktree git made is a success, reported at once, and kept.
TEST_F(GitWorktree, AHookLeavingABackgroundJobDoesNotHoldUpTheWorktree) {
  const fs::path pid_file = tmp_.path() / "background.pid";
  const fs::path hook = repo_ / ".git" / "hooks" / "post-checkout";
  // The background sleep inherits the hook's output streams and lives for 300 seconds. Its process
  // id goes to a file because the test has to end it itself.
  write_text(hook, "#!/bin/sh\nsleep 300 &\necho $! > '" + pid_file.string() + "'\nexit 0\n");
  ::chmod(hook.c_str(), 0755);
  // Twice the 10 seconds allowed below: a run that waited for the output to close would be stopped
  // only at 20 seconds and fail the check.
  git_.timeout = std::chrono::seconds(20);

  const auto started = std::chrono::steady_clock::now();
  auto made = create_worktree(git_, repo_, "pavora/hooked", "");
  const auto took = std::chrono::steady_clock::now() - started;
  // The leading zero keeps stoi from throwing on an empty text: "" gives 0, "123\n" gives 123.
  // Zero must not reach kill, where it means the caller's own process group. This comes before the
  // assertions, since a failing ASSERT leaves the test and would leave the job running.
  if (auto pid = std::stoi("0" + file_text(pid_file)); pid > 0) ::kill(pid, SIGKILL);

  ASSERT_TRUE(made.created) << made.error;
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(fs::exists(fs::path(made.created->worktree.path) / "README"));
  EXPECT_TRUE(branch_exists(repo_, "pavora/hooked"));
}

// Called off before git starts, or once git has made the worktree (the caller's last word):
// either way nothing of the attempt is left.
TEST_F(GitWorktree, ACancelledCreationLeavesNothing) {
  for (bool raised_first : {true, false}) {
    SCOPED_TRACE(raised_first ? "cancelled before git ran" : "called off after git made it");
    // A copy with a new RunCancel for each round, so the cancel raised in the first round does not
    // carry over into the second.
    Git git = git_;
    git.cancel = std::make_shared<RunCancel>();
    if (raised_first) git.cancel->cancel();
    bool asked = false;
    // The callback is the caller's last word, and returning false calls the creation off. It must
    // be reached only in the second round; a cancel raised beforehand ends the attempt before
    // anyone is asked.
    auto made = create_worktree(git, repo_, "pavora/called-off", "", [&] {
      asked = true;
      return false;
    });
    EXPECT_FALSE(made.created);
    EXPECT_EQ(made.error, kWorktreeStartCancelled);
    EXPECT_EQ(asked, !raised_first);
    EXPECT_FALSE(branch_exists(repo_, "pavora/called-off"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "repo.worktrees"));
    EXPECT_EQ(git_ok(repo_, {"worktree", "list", "--porcelain"}).find("called-off"),
              std::string::npos);
  }
}

TEST_F(GitWorktree, GitMissingFromThePath) {
  fs::create_directories(tmp_.path() / "empty");
  EXPECT_FALSE(find_git((tmp_.path() / "empty").string()).has_value());
  // The list holds a relative entry and, after the colon, an empty one, which POSIX shells read as
  // the current folder. Neither may yield a git.
  EXPECT_FALSE(find_git("relative/bin:").has_value());
}

TEST_F(GitWorktree, RemovesOnlyACleanWorktreeAndKeepsTheBranch) {
  auto made = create_worktree(git_, repo_, "pavora/w", "");
  ASSERT_TRUE(made.created) << made.error;
  const auto& w = made.created->worktree;

  struct Dirt {
    const char* what;
    std::function<void()> make;
    // Brings the worktree back to a clean state, so that each round tests one kind of change and
    // the removal after the loop can succeed.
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
         // A plain checkout of the file would restore the staged text from the index; the hard
         // reset clears both index and file.
         git_ok(w.path, {"reset", "-q", "--hard"});
       }},
  };
  for (const auto& d : dirt) {
    SCOPED_TRACE(d.what);
    d.make();
    auto check = check_worktree_removal(git_, w);
    // ok says that the check itself worked, refusal that the worktree may not be removed. A dirty
    // worktree is therefore ok with a refusal, not an error.
    EXPECT_TRUE(check.ok) << check.error;
    EXPECT_EQ(check.refusal, kWorktreeHasChanges);
    auto refused = remove_worktree(git_, w);
    EXPECT_FALSE(refused.removed);
    EXPECT_EQ(refused.refusal, kWorktreeHasChanges);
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

// Commits made on a detached HEAD (the agent checked out a commit, or a rebase stopped midway)
// are on no branch: the worktree's HEAD is all that holds them, so it stays. A detached HEAD on
// a commit a branch or tag holds loses nothing and may go.
TEST_F(GitWorktree, CommitsOnNoBranchKeepTheWorktree) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"commit on a detached HEAD",
       [](const fs::path& w) {
         git_ok(w, {"checkout", "-q", "--detach"});
         git_ok(w, {"commit", "-q", "--allow-empty", "-m", "only here"});
       },
       true},
      {"rebase stopped after rewriting a commit",
       [&](const fs::path& w) {
         git_ok(w, {"commit", "-q", "--allow-empty", "-m", "to rebase"});
         git_ok(repo_, {"commit", "-q", "--allow-empty", "-m", "main moved on"});
         auto stopped = run_git(git_, w,
                                {"-c", "user.name=Test", "-c", "user.email=test@example.com",
                                 "rebase", "-q", "--exec", "false", "main"});
         EXPECT_FALSE(stopped.ok);
       },
       true},
      {"detached on a commit a tag holds",
       [](const fs::path& w) {
         git_ok(w, {"commit", "-q", "--allow-empty", "-m", "tagged"});
         git_ok(w, {"tag", "v1"});
         git_ok(w, {"checkout", "-q", "--detach", "v1"});
       },
       false},
      {"detached commit saved on a branch",
       [](const fs::path& w) {
         git_ok(w, {"checkout", "-q", "--detach"});
         git_ok(w, {"commit", "-q", "--allow-empty", "-m", "saved"});
         git_ok(w, {"branch", "saved-" + w.filename().string()});
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto made = create_worktree(git_, repo_, "detached-" + std::to_string(n++), "");
    ASSERT_TRUE(made.created) << made.error;
    const auto& w = made.created->worktree;
    c.prepare(w.path);
    const std::string head = git_ok(w.path, {"rev-parse", "HEAD"});

    auto removal = remove_worktree(git_, w);
    EXPECT_EQ(removal.removed, !c.kept) << removal.error << removal.refusal;
    if (c.kept) {
      EXPECT_TRUE(removal.error.empty()) << removal.error;
      EXPECT_EQ(removal.refusal, kWorktreeHasCommitsOnNoBranch);
      EXPECT_EQ(git_ok(w.path, {"rev-parse", "HEAD"}), head);
    } else {
      EXPECT_FALSE(fs::exists(w.path));
    }
  }
}

// Only the session's own entry goes: another worktree of the repository that is missing from
// where git expects it (moved by hand, on a disk not mounted now) keeps its entry, and with it
// its HEAD and index.
TEST_F(GitWorktree, AWorktreeFolderAlreadyGoneIsPruned) {
  const fs::path own = tmp_.path() / "own";
  git_ok(repo_, {"worktree", "add", "-q", "-b", "own", own.string()});
  git_ok(own, {"checkout", "-q", "--detach"});
  git_ok(own, {"commit", "-q", "--allow-empty", "-m", "only on its HEAD"});
  const std::string own_head = git_ok(own, {"rev-parse", "HEAD"});
  const fs::path moved = tmp_.path() / "own-moved";
  fs::rename(own, moved);

  auto made = create_worktree(git_, repo_, "gone", "");
  ASSERT_TRUE(made.created) << made.error;
  fs::remove_all(made.created->worktree.path);
  auto removed = remove_worktree(git_, made.created->worktree);
  EXPECT_TRUE(removed.removed) << removed.error;
  EXPECT_EQ(git_ok(repo_, {"worktree", "list", "--porcelain"}).find("gone"), std::string::npos);
  EXPECT_TRUE(branch_exists(repo_, "gone"));

  EXPECT_EQ(git_ok(moved, {"rev-parse", "HEAD"}), own_head);
  git_ok(moved, {"worktree", "repair"});
  EXPECT_NE(git_ok(repo_, {"worktree", "list", "--porcelain"}).find(moved.string()),
            std::string::npos);
}

// The runner under git: output collected, exit status, the time bound, a program that is not
// there.
TEST(RunProgram, CollectsOutputAndBoundsTheRun) {
  ProgramRun ok{"/bin/sh", {"-c", "printf out; printf err >&2; exit 3"}, {}, {}, {}};
  ok.timeout = std::chrono::seconds(20);
  auto r = run_program(ok);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.succeeded());

  // A child that keeps the pipes open past its parent is killed with the group.
  ProgramRun hang{"/bin/sh", {"-c", "sleep 30 & sleep 30"}, {}, {}, {}};
  // Killing just the shell would leave the background sleep holding the pipes for 30 seconds, well
  // past the 10 allowed below.
  hang.timeout = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  auto h = run_program(hang);
  EXPECT_TRUE(h.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // Done when the program exits, though a job it left in the background keeps the pipes open.
  ProgramRun leaves_job{"/bin/sh", {"-c", "sleep 30 & echo $!; echo bye >&2; exit 0"}, {}, {}, {}};
  // Neither waiting for the job (30 seconds) nor running into this bound (20) would pass the 10
  // second check; only returning at the shell's exit does.
  leaves_job.timeout = std::chrono::seconds(20);
  started = std::chrono::steady_clock::now();
  auto left = run_program(leaves_job);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(left.succeeded());
  EXPECT_EQ(left.err, "bye\n");
  // atoi gives 0 when no process id was printed, and the guard keeps that from signalling the
  // test's own process group.
  if (int job = std::atoi(left.out.c_str()); job > 0) ::kill(job, SIGKILL);

  // Cancelled from another thread: ended like a timeout, and a later run does not start.
  auto cancel = std::make_shared<RunCancel>();
  ProgramRun long_run{"/bin/sh", {"-c", "sleep 30"}, {}, {}, {}};
  long_run.timeout = std::chrono::seconds(20);
  long_run.cancel = cancel;
  std::thread canceller([&] {
    // The pause gives the run time to start, so that the cancel interrupts a live process instead
    // of preventing the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel->cancel();
  });
  started = std::chrono::steady_clock::now();
  auto c = run_program(long_run);
  // Joined before the checks, because destroying a std::thread that is still joinable terminates
  // the program.
  canceller.join();
  EXPECT_TRUE(c.cancelled);
  EXPECT_FALSE(c.succeeded());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The same RunCancel is still attached and stays raised after use, so another run needs a new
  // one.
  EXPECT_TRUE(run_program(long_run).cancelled);

  // A program that cannot be started is reported through spawn_error, which tells it apart from
  // one that ran and failed.
  auto missing = run_program(ProgramRun{"/nonexistent/git", {}, {}, {}, {}});
  EXPECT_FALSE(missing.spawn_error.empty());
}

}  // namespace
}  // namespace pavora::shell
