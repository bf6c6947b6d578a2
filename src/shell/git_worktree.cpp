#include "shell/git_worktree.hpp"

#include "engine/child_env.hpp"
#include "engine/log.hpp"
#include "engine/utf8.hpp"
#include "shell/branch_name.hpp"
#include "shell/run_program.hpp"
#include "shell/worktree_jobs.hpp"

namespace pavora::shell {
namespace fs = std::filesystem;

namespace {

// Variables that make git work on a repository other than the one -C names.
constexpr std::string_view kRepositoryVariables[] = {
    "GIT_DIR=", "GIT_WORK_TREE=", "GIT_INDEX_FILE=", "GIT_COMMON_DIR=", "GIT_OBJECT_DIRECTORY=",
};

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n";
  auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(ws);
  return std::string(s.substr(first, last - first + 1));
}

// The line that says what went wrong: git's last "fatal:" or "error:" line without the
// prefix, else all it printed.
std::string git_message(const std::string& err) {
  std::string found;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string_view line(err.data() + start, end - start);
    for (std::string_view prefix : {"fatal: ", "error: "}) {
      if (line.starts_with(prefix)) found = trim(line.substr(prefix.size()));
    }
    start = end + 1;
  }
  return found.empty() ? trim(err) : found;
}

bool branch_exists(const Git& git, const fs::path& repo, const std::string& branch) {
  return run_git(git, repo, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}).ok;
}

}  // namespace

bool exists_at_all(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void remove_if_empty(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec) && fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
}

std::optional<Git> find_git(std::string_view path_value) {
  auto program = engine::resolve_program("git", path_value);
  if (!program) return std::nullopt;
  Git git;
  git.program = *program;
  for (auto& entry : engine::build_child_env(path_value)) {
    bool drop = false;
    for (auto name : kRepositoryVariables) drop = drop || entry.starts_with(name);
    if (!drop) git.env.push_back(std::move(entry));
  }
  return git;
}

std::optional<Git> find_git() {
  return find_git(engine::child_search_path());
}

GitOutput run_git(const Git& git, const fs::path& dir, const std::vector<std::string>& args) {
  ProgramRun run;
  run.program = git.program;
  run.args = {"-C", dir.string()};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.env = git.env;
  run.timeout = git.timeout;
  run.cancel = git.cancel;
  ProgramResult r = run_program(run);
  GitOutput out;
  out.ok = r.succeeded();
  out.cancelled = r.cancelled;
  out.out = std::move(r.out);
  if (out.ok) return out;
  if (r.cancelled) {
    out.error = kWorktreeStartCancelled;
  } else if (!r.spawn_error.empty()) {
    out.error = "git could not be started: " + r.spawn_error;
  } else if (r.timed_out) {
    out.error = "git did not finish in time";
  } else {
    out.error = git_message(r.err);
    if (out.error.empty()) out.error = "git exited with status " + std::to_string(r.exit_code);
  }
  return out;
}

RepositoryLookup find_repository(const Git& git, const fs::path& folder) {
  RepositoryLookup lookup;
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) {
    lookup.error = "Folder does not exist: " + folder.string();
    return lookup;
  }
  // One value per run: rev-parse ends each with a line feed and quotes nothing, so any byte of
  // a path (a line feed too) is only safe when the one line feed at the end is all there is to
  // strip.
  auto ask = [&](const char* option) -> std::optional<std::string> {
    auto answer = run_git(git, folder, {"rev-parse", "--path-format=absolute", option});
    if (!answer.ok || !answer.out.ends_with('\n')) return std::nullopt;
    answer.out.pop_back();
    return std::move(answer.out);
  };
  auto toplevel = ask("--show-toplevel");
  if (!toplevel || toplevel->empty()) {
    lookup.error = "Not a git repository: " + folder.string();
    return lookup;
  }
  auto common = ask("--git-common-dir");
  auto prefix = ask("--show-prefix");
  if (!common || common->empty() || !prefix) {
    lookup.error = "Not a git repository: " + folder.string();
    return lookup;
  }
  GitRepository repo;
  repo.toplevel = fs::path(*toplevel);
  const fs::path common_dir(*common);
  // The main working folder owns the common ".git"; a submodule's lives elsewhere, and then
  // its own working folder is the one to stand beside.
  repo.root = common_dir.filename() == ".git" ? common_dir.parent_path() : repo.toplevel;
  while (!prefix->empty() && prefix->back() == '/') prefix->pop_back();
  repo.subfolder = fs::path(*prefix);
  // Session records are JSON text: a path that is not UTF-8 could not be stored as it is.
  for (const fs::path* p : {&repo.root, &repo.toplevel, &repo.subfolder}) {
    if (!engine::is_valid_utf8(p->native())) {
      lookup.error = "The repository's path is not valid UTF-8: " + p->string();
      return lookup;
    }
  }
  auto head = run_git(git, folder, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (head.ok && !trim(head.out).empty()) repo.branch = trim(head.out);
  lookup.repo = std::move(repo);
  return lookup;
}

fs::path worktree_path_for(const fs::path& repo_root, std::string_view branch) {
  fs::path root = repo_root.lexically_normal();
  if (!root.has_filename()) root = root.parent_path();
  return root.parent_path() / (root.filename().string() + ".worktrees") /
         worktree_folder_name(branch);
}

namespace {

// Removes what a `git worktree add` that did not count left behind. Git cleans up after most
// failures itself; a failing post-checkout hook, a kill after the time limit or a cancel leaves
// the worktree and the branch. Only this creation's own: its claim keeps every other job off
// the folder and the branch, and the branch did not exist before. Never cancelled itself.
void undo_worktree_add(const Git& git, const fs::path& root, const fs::path& path,
                       const std::string& branch, bool made_parent) {
  Git cleanup = git;
  cleanup.cancel.reset();
  // The folder and git's entry for it, that one only: a prune would drop every worktree git
  // cannot find where it expects it, the user's own moved by hand included. What git left of the
  // folder goes by hand, and then its entry.
  const std::vector<std::string> remove = {"worktree", "remove", "--force", "--force",
                                           path.string()};
  run_git(cleanup, root, remove);
  if (exists_at_all(path)) {
    std::error_code ec;
    fs::remove_all(path, ec);
    run_git(cleanup, root, remove);
  }
  if (branch_exists(cleanup, root, branch)) run_git(cleanup, root, {"branch", "-D", "--", branch});
  if (made_parent) remove_if_empty(path.parent_path());
}

}  // namespace

WorktreeCreation create_worktree(const Git& git, const fs::path& folder, const std::string& branch,
                                 const std::string& base, const std::function<bool()>& keep) {
  WorktreeCreation result;
  if (!is_valid_branch_name(branch)) {
    result.error = "Not a valid branch name: " + branch;
    return result;
  }
  auto cancelled = [&] { return git.cancel && git.cancel->cancelled(); };
  // A check that failed because git was killed says nothing about the repository.
  auto refuse = [&](std::string error) {
    result.error = cancelled() ? kWorktreeStartCancelled : std::move(error);
    return result;
  };
  auto lookup = find_repository(git, folder);
  if (!lookup.repo) return refuse(lookup.error);
  const GitRepository& repo = *lookup.repo;
  if (repo.root.filename().empty() || repo.root == repo.root.root_path()) {
    return refuse("No folder beside the repository " + repo.root.string());
  }
  const fs::path path = worktree_path_for(repo.root, branch);
  auto claim =
      WorktreeClaim::take({WorktreeClaim::folder(path), WorktreeClaim::branch(repo.root, branch)});
  if (!claim) return refuse(kWorktreeBusy + branch);
  std::string start = base.empty() ? repo.branch.value_or("HEAD") : base;
  // Passed to git as a revision: it must not read as an option.
  if (start.starts_with("-")) return refuse("Base is not a commit: " + start);
  const auto start_commit =
      run_git(git, repo.toplevel, {"rev-parse", "--verify", "--quiet", start + "^{commit}"});
  if (!start_commit.ok) return refuse("Base is not a commit: " + start);
  if (branch_exists(git, repo.root, branch)) return refuse("Branch already exists: " + branch);
  if (exists_at_all(path)) return refuse("Folder already exists: " + path.string());
  if (cancelled()) return refuse("");
  const fs::path parent = path.parent_path();
  std::error_code ec;
  const bool made_parent = fs::create_directories(parent, ec);
  if (ec) return refuse("Cannot create " + parent.string() + ": " + ec.message());

  auto added =
      run_git(git, repo.toplevel, {"worktree", "add", "-b", branch, "--", path.string(), start});
  if (!added.ok) {
    undo_worktree_add(git, repo.root, path, branch, made_parent);
    engine::app_log()->warn("git worktree add failed for {}: {}", path.string(), added.error);
    return refuse("git worktree add failed: " + added.error);
  }
  // What git reports as made (exit status 0) stays, unless the caller calls it off here.
  if (keep && !keep()) {
    undo_worktree_add(git, repo.root, path, branch, made_parent);
    engine::app_log()->info("worktree creation cancelled path={}", path.string());
    result.error = kWorktreeStartCancelled;
    return result;
  }

  CreatedWorktree created;
  // Read again later in the worktree: a branch or tag means the same there, while a revision
  // that depends on where HEAD is or was ("HEAD", "HEAD~1", "@{-1}") is kept as its commit.
  std::string kept_base = start;
  auto ref = run_git(git, repo.toplevel,
                     {"rev-parse", "--verify", "--quiet", "--symbolic-full-name", start});
  const std::string full_name = trim(ref.out);
  const bool by_name = ref.ok && full_name.starts_with("refs/") &&
                       (full_name == start || full_name == "refs/heads/" + start ||
                        full_name == "refs/tags/" + start || full_name == "refs/remotes/" + start);
  if (!by_name) kept_base = trim(start_commit.out);
  created.worktree = {path.string(), branch, repo.root.string(), kept_base};
  created.working_dir = path;
  if (!repo.subfolder.empty() && fs::is_directory(path / repo.subfolder, ec)) {
    created.working_dir = path / repo.subfolder;
  }
  engine::app_log()->info("worktree created path={} branch={} base={}", path.string(), branch,
                          start);
  result.created = std::move(created);
  return result;
}

}  // namespace pavora::shell
