#pragma once

// Snapshots of one session's folder, kept in a git directory of Pavora's own
// (<data>/changes/<session>/git) so the user's repository is never written: its own index and
// object store, the repository's objects borrowed read-only through objects/info/alternates,
// hooks, configuration and attribute filters shut out. A snapshot is a tree id in that store.
//
// Every call runs git to completion on the calling thread (never the main thread) and takes
// no lock: one store must be used by one thread at a time (the caller serialises per session).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/changes/git_output.hpp"
#include "shell/git_worktree.hpp"
#include "shell/run_program.hpp"

namespace pavora::shell::changes {

inline constexpr std::uint64_t kMaxSnapshotFileBytes = 10ull << 20;
inline constexpr std::size_t kMaxSnapshotFiles = 100'000;
inline constexpr std::size_t kMaxPatchBytes = 1u << 20;
inline constexpr std::size_t kMaxPatchLines = 20'000;
inline constexpr std::uint64_t kCollectGrowthKiB = 64u << 10;

struct Snapshot {
  std::string tree;                // empty when none was taken
  std::vector<std::string> notes;  // what was left out, for the view
  std::string error;               // why none was taken
};

struct TreeEntry {
  std::string mode;  // octal, "100644", "100755", "120000" (link), "160000" (repository)
  std::string blob;
};

struct PatchText {
  std::string text;
  bool cut = false;  // longer than kMaxPatchBytes; `text` holds the start
  std::string error;
};

class SnapshotStore {
 public:
  // `dir` is the session's own folder in the data folder; `folder` the session's folder.
  SnapshotStore(Git git, std::filesystem::path dir, std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }

  // Records the folder as it is now: tracked and untracked files, honouring its .gitignore
  // files; files over kMaxSnapshotFileBytes left out with a note, and no snapshot at all of a
  // folder of more than kMaxSnapshotFiles files.
  Snapshot take();

  // The files that differ between two trees, with line counts.
  std::optional<std::vector<FileChange>> changes(const std::string& from, const std::string& to,
                                                 std::string& error);
  // The patch of `paths` (one file: its name, and its old name when renamed) from one tree to
  // the other.
  PatchText patch(const std::string& from, const std::string& to,
                  const std::vector<std::string>& paths);
  // What `tree` holds at `path`; nullopt when nothing (or on error, then `error` is set).
  std::optional<TreeEntry> entry(const std::string& tree, const std::string& path,
                                 std::string& error);
  std::optional<std::string> blob(const std::string& id, std::string& error);
  // The tree of `revision` (a commit id, "<commit>:<subfolder>"), read through the borrowed
  // objects; nullopt when it names none.
  std::optional<std::string> tree_of(const std::string& revision);

  // Drops what no snapshot in `keep` (nor the store's own index) still needs, once the loose
  // objects have grown by kCollectGrowthKiB since the last collection; true when it ran.
  // Objects borrowed from the repository are never touched.
  bool collect(const std::vector<std::string>& keep, std::string& error);
  // Collects now, whatever the growth.
  bool collect_now(const std::vector<std::string>& keep, std::string& error);

 private:
  struct Run {
    bool ok = false;
    std::string out;
    bool cut = false;
    std::string error;
  };
  Run git(const std::vector<std::string>& args, std::size_t max_out = 1u << 20);
  // For comparing two trees, which needs nothing from the index.
  Run git_without_index(const std::vector<std::string>& args, std::size_t max_out);
  Run git_with(const std::vector<std::string>& env, const std::vector<std::string>& args,
               std::size_t max_out);
  std::optional<std::string> ensure_store();
  std::string write_tree(std::string& error);
  void refresh_excludes(const std::vector<std::string>& skipped);
  static Run finished(ProgramResult r);
  Run ask_repository(std::vector<std::string> args, std::size_t max_out = 1u << 20);
  bool prune_all_but(const std::vector<std::string>& keep, std::string& error);
  std::optional<std::vector<std::string>> ignored_from_above(std::string& error);
  std::optional<std::uint64_t> loose_kib(std::string& error);

  Git git_;
  std::filesystem::path dir_;
  std::filesystem::path git_dir_;
  std::filesystem::path folder_;
  std::vector<std::string> env_;
  std::optional<std::string> user_git_dir_;  // the repository's own, when there is one
  bool in_subfolder_ = false;                // the folder lies below the top of that repository
};

}  // namespace pavora::shell::changes
