#include "shell/worktree_removal.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/log.hpp"

namespace pavora::shell {
namespace fs = std::filesystem;

namespace {

// The fields of git's -z output, each ended by a NUL; paths are bytes, line feeds included.
std::vector<std::string_view> nul_fields(std::string_view out) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\0', start);
    if (end == std::string_view::npos) end = out.size();
    fields.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

struct StatusSummary {
  bool changes = false;              // modified, staged or untracked
  std::vector<std::string> ignored;  // paths git ignores, folders with a trailing '/'
};

// `git status --porcelain -z --ignored`: "XY path", and after a rename or copy a second field
// with the path it came from.
StatusSummary summarize_status(std::string_view out) {
  StatusSummary summary;
  auto fields = nul_fields(out);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view entry = fields[i];
    if (entry.size() < 4) continue;
    const std::string_view xy = entry.substr(0, 2);
    if (xy == "!!") {
      summary.ignored.emplace_back(entry.substr(3));
      continue;
    }
    summary.changes = true;
    if (xy.find_first_of("RC") != std::string_view::npos) ++i;
  }
  return summary;
}

std::string ignored_refusal(const std::vector<std::string>& ignored) {
  constexpr std::size_t kNamed = 5;
  std::string names;
  for (std::size_t i = 0; i < ignored.size() && i < kNamed; ++i) {
    if (i > 0) names += ", ";
    names += ignored[i];
  }
  if (ignored.size() > kNamed) names += " and " + std::to_string(ignored.size() - kNamed) + " more";
  return "The worktree has files git ignores: " + names + ", so it was kept.";
}

// The repository's own record of the worktree (`git worktree list --porcelain -z`): whether it
// is listed, whether it is the main working folder, whether its HEAD is detached, and its lock.
struct ListedWorktree {
  bool listed = false;
  bool main = false;
  bool detached = false;
  bool locked = false;
  std::string lock_reason;
};

ListedWorktree find_listed(std::string_view out, const fs::path& path) {
  ListedWorktree found;
  bool first = true;
  bool ours = false;
  for (std::string_view field : nul_fields(out)) {
    if (field.empty()) {  // a record ends with an empty field
      first = false;
      ours = false;
      continue;
    }
    if (field.starts_with("worktree ")) {
      std::error_code ec;
      ours = fs::equivalent(fs::path(field.substr(9)), path, ec) && !ec;
      if (ours) {
        found.listed = true;
        found.main = first;
      }
    } else if (ours && field == "detached") {
      found.detached = true;
    } else if (ours && (field == "locked" || field.starts_with("locked "))) {
      found.locked = true;
      if (field.size() > 7) found.lock_reason = field.substr(7);
    }
  }
  return found;
}

bool has_submodules(const Git& git, const fs::path& path) {
  auto staged = run_git(git, path, {"ls-files", "--stage", "-z"});
  for (std::string_view entry : nul_fields(staged.out)) {
    if (entry.starts_with("160000 ")) return true;
  }
  // Submodules absorbed into the worktree's own git folder count as well.
  auto modules =
      run_git(git, path, {"rev-parse", "--path-format=absolute", "--git-path", "modules"});
  if (!modules.ok || !modules.out.ends_with('\n')) return false;
  modules.out.pop_back();
  std::error_code ec;
  return fs::is_directory(modules.out, ec);
}

// Whether the worktree's HEAD is detached on commits no branch, tag or other ref holds (made on
// a detached HEAD, or by a rebase stopped midway): its HEAD goes with the worktree, and they with
// it. `detached` as the repository lists it. Nullopt when git cannot tell.
std::optional<bool> holds_commits_on_no_ref(const Git& git, const fs::path& path, bool detached) {
  if (!detached) return false;
  auto holders =
      run_git(git, path, {"for-each-ref", "--count=1", "--format=x", "--contains", "HEAD"});
  if (!holders.ok) return std::nullopt;
  return holders.out.empty();
}

}  // namespace

RemovalCheck check_worktree_removal(const Git& git, const engine::SessionWorktree& worktree) {
  RemovalCheck check;
  const fs::path path(worktree.path);
  auto status = run_git(git, path,
                        {"status", "--porcelain=v1", "-z", "--ignored", "--untracked-files=normal",
                         "--ignore-submodules=none"});
  if (!status.ok) {
    check.error = "git status failed: " + status.error;
    return check;
  }
  auto summary = summarize_status(status.out);
  auto list = run_git(git, worktree.repo, {"worktree", "list", "--porcelain", "-z"});
  if (!list.ok) {
    check.error = "git worktree list failed: " + list.error;
    return check;
  }
  auto listed = find_listed(list.out, path);
  if (!listed.listed || listed.main) {
    check.error = "Not a worktree of " + worktree.repo + ": " + worktree.path;
    return check;
  }
  const auto on_no_ref = holds_commits_on_no_ref(git, path, listed.detached);
  if (!on_no_ref) {
    check.error = "git could not tell which branch holds the worktree's HEAD";
    return check;
  }
  check.ok = true;
  if (summary.changes) {
    check.refusal = kWorktreeHasChanges;
  } else if (!summary.ignored.empty()) {
    check.refusal = ignored_refusal(summary.ignored);
  } else if (listed.locked) {
    check.refusal = listed.lock_reason.empty()
                        ? "The worktree is locked, so it was kept."
                        : "The worktree is locked (" + listed.lock_reason + "), so it was kept.";
  } else if (has_submodules(git, path)) {
    check.refusal = "The worktree holds submodules, which git does not remove, so it was kept.";
  } else if (*on_no_ref) {
    check.refusal = kWorktreeHasCommitsOnNoBranch;
  }
  return check;
}

WorktreeRemoval remove_worktree(const Git& git, const engine::SessionWorktree& worktree,
                                const RemovalCheck* checked) {
  WorktreeRemoval removal;
  const fs::path path(worktree.path);
  const fs::path repo(worktree.repo);
  if (!exists_at_all(path)) {
    // Its entry alone: a prune would drop every worktree git cannot find where it expects it,
    // one moved by hand included, and with it that one's HEAD and index. A lock keeps the entry.
    run_git(git, repo, {"worktree", "remove", path.string()});
    removal.removed = true;
    return removal;
  }
  const RemovalCheck check = checked ? *checked : check_worktree_removal(git, worktree);
  if (!check.ok) {
    removal.error = check.error;
    return removal;
  }
  if (!check.refusal.empty()) {
    removal.refusal = check.refusal;
    return removal;
  }
  // Not forced: git itself refuses a worktree that changed since the check, or was locked.
  auto removed = run_git(git, repo, {"worktree", "remove", path.string()});
  if (!removed.ok) {
    removal.error = "git worktree remove failed: " + removed.error;
    return removal;
  }
  if (path.parent_path().filename().string().ends_with(".worktrees")) {
    remove_if_empty(path.parent_path());
  }
  engine::app_log()->info("worktree removed path={} branch kept={}", path.string(),
                          worktree.branch);
  removal.removed = true;
  return removal;
}

}  // namespace pavora::shell
