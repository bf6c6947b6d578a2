#include "shell/changes/restore.hpp"

#include <filesystem>
#include <iterator>

#include "engine/file_io.hpp"
#include "shell/changes/path_guard.hpp"

namespace pavora::shell::changes {
namespace fs = std::filesystem;

namespace {

// Why `path` cannot be written or removed as named: a link stands where one of its folders
// was, and going through it would touch a file of another name (the folders only need to lie
// inside, which they may through such a link).
std::optional<std::string> path_problem(const fs::path& folder, const std::string& path) {
  if (auto problem = session_path_problem(folder, path)) return problem;
  fs::path at = folder;
  std::string shown;
  const fs::path rel(path);
  for (auto part = rel.begin(); part != rel.end() && std::next(part) != rel.end(); ++part) {
    at /= *part;
    shown += (shown.empty() ? "" : "/") + part->string();
    std::error_code ec;
    auto st = fs::symlink_status(at, ec);
    if (fs::is_symlink(st)) return "A link stands where the folder " + shown + " was.";
    if (!fs::exists(st)) break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> restore_path(SnapshotStore& store, const std::string& tree,
                                        const std::string& path) {
  if (auto problem = path_problem(store.folder(), path)) return problem;
  std::string error;
  auto entry = store.entry(tree, path, error);
  if (!error.empty()) return error;
  const fs::path target = store.folder() / fs::path(path);
  std::error_code ec;
  auto st = fs::symlink_status(target, ec);
  if (fs::is_directory(st)) return "A folder stands where the file was: " + path;
  // The tree holds a folder there, which what stands there now replaced: there is no file to
  // put back, so that goes.
  if (entry && entry->mode == "040000") entry.reset();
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
  if (auto problem = path_problem(store.folder(), path)) return problem;
  if (entry->mode == "120000") {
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
