/*
 * Restores one path to its state in a stored tree by removing it, making a link or writing a file.
 * The path is checked first, and the stored content is fetched before the disk is changed, so a
 * failed lookup leaves the current file alone.
 */
#include "shell/changes/restore.hpp"

#include <filesystem>

#include "engine/file_io.hpp"
#include "shell/changes/path_guard.hpp"

namespace pavora::shell::changes {
namespace fs = std::filesystem;

std::optional<std::string> restore_path(SnapshotStore& store, const std::string& tree,
                                        const std::string& path) {
  if (auto problem = session_path_problem(store.folder(), path)) return problem;
  std::string error;
  auto entry = store.entry(tree, path, error);
  // An empty `entry` can mean either a failed lookup or a path the tree lacks. Without this test a
  // git failure would delete the file.
  if (!error.empty()) return error;
  const fs::path target = store.folder() / fs::path(path);
  std::error_code ec;
  auto st = fs::symlink_status(target, ec);
  if (fs::is_directory(st)) return "A folder stands where the file was: " + path;
  if (!entry) {
    if (fs::exists(st) && !fs::remove(target, ec))
      return "Cannot remove " + path + ": " + ec.message();
    return std::nullopt;
  }
  if (entry->mode == "160000") return "Cannot restore another repository: " + path;
  auto bytes = store.blob(entry->blob, error);
  if (!bytes) return error;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return "Cannot create the folder of " + path + ": " + ec.message();
  // The folders just made must still lie inside (a link may have appeared meanwhile).
  if (auto problem = session_path_problem(store.folder(), path)) return problem;
  if (entry->mode == "120000") {
    // create_symlink fails when something already has the name, so the old file or link goes
    // first.
    if (fs::exists(st)) fs::remove(target, ec);
    fs::create_symlink(fs::path(*bytes), target, ec);
    if (ec) return "Cannot create the link " + path + ": " + ec.message();
    return std::nullopt;
  }
  engine::AtomicWriteOptions options;
  options.mode = entry->mode == "100755" ? 0777 : 0666;
  if (auto err = engine::write_file_atomic(target, *bytes, options)) return *err;
  return std::nullopt;
}

}  // namespace pavora::shell::changes
