#include "shell/changes/snapshot_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "engine/file_io.hpp"
#include "shell/run_program.hpp"

namespace pavora::shell::changes {
namespace fs = std::filesystem;

namespace {

// Settings that keep the user's configuration, hooks and helpers out of every run: nothing
// runs but git itself, and nothing it writes lands outside the private directory.
const std::vector<std::string> kIsolation = {
    "-c", "core.hooksPath=/dev/null",
    "-c", "core.fsmonitor=false",
    "-c", "core.untrackedCache=false",
    "-c", "core.splitIndex=false",
    "-c", "gc.auto=0",
    "-c", "maintenance.auto=false",
    "-c", "core.autocrlf=false",
    "-c", "core.safecrlf=false",
    "-c", "core.symlinks=true",
    "-c", "advice.addEmbeddedRepo=false",
};

// Every byte as stored: no line-ending conversion, no clean or smudge filter, whatever the
// folder's .gitattributes say. info/attributes outranks them all.
constexpr std::string_view kAttributes = "* -text -filter -ident -working-tree-encoding\n";

// Listing a folder near the file limit takes more than the default capture.
constexpr std::size_t kMaxListing = 64u << 20;

// update-index names files on its command line; beyond this many, add -A walks the folder.
constexpr std::size_t kMaxNamedFiles = 500;
constexpr std::size_t kMaxNamedBytes = 64u << 10;

// A gitignore pattern that matches exactly `path` from the top of the folder. Patterns are
// lines, and a carriage return before a line's end is dropped; neither can be escaped, so
// those bytes match as any one byte (which may leave out a file whose name differs only there).
std::string exact_pattern(const std::string& path) {
  std::string p = "/";
  for (char c : path) {
    if (c == '\n' || c == '\r') {
      p.push_back('?');
      continue;
    }
    if (std::string_view("\\*?[]!# ").find(c) != std::string_view::npos) p.push_back('\\');
    p.push_back(c);
  }
  return p;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// The two ends of an index file: its 12-byte header and the checksum git writes after
// everything else, which changes whenever any byte before it does. Read without the rest: the
// index of a large folder runs to megabytes.
struct IndexEnds {
  std::string head;
  std::string checksum;  // empty when unknown, or when git wrote none (all zero)
};
IndexEnds index_ends(const fs::path& file) {
  IndexEnds ends;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return ends;
  struct stat st {};
  constexpr off_t kHashBytes = 20;
  char head[12];
  char sum[kHashBytes];
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 12 + kHashBytes) {
    if (::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head)) {
      ends.head.assign(head, sizeof head);
    }
    if (::pread(fd, sum, sizeof sum, st.st_size - kHashBytes) == kHashBytes &&
        std::any_of(sum, sum + kHashBytes, [](char c) { return c != 0; })) {
      ends.checksum.assign(sum, sizeof sum);
    }
  }
  ::close(fd);
  return ends;
}

}  // namespace

SnapshotStore::SnapshotStore(Git git, fs::path dir, fs::path folder)
    : git_(std::move(git)), dir_(std::move(dir)), folder_(std::move(folder)) {
  git_dir_ = dir_ / "git";
  for (const auto& entry : git_.env) {
    // Nothing from the application's own environment may steer these runs elsewhere.
    if (!entry.starts_with("GIT_")) env_.push_back(entry);
  }
  env_.push_back("GIT_DIR=" + git_dir_.string());
  env_.push_back("GIT_WORK_TREE=" + folder_.string());
  env_.push_back("GIT_INDEX_FILE=" + (git_dir_ / "index").string());
  env_.push_back("GIT_CONFIG_NOSYSTEM=1");
  env_.push_back("GIT_CONFIG_GLOBAL=/dev/null");
  env_.push_back("GIT_LITERAL_PATHSPECS=1");
  env_.push_back("GIT_TERMINAL_PROMPT=0");
  env_.push_back("GIT_NO_REPLACE_OBJECTS=1");
}

// A finished run as the store uses it, with the reason when it failed.
SnapshotStore::Run SnapshotStore::finished(ProgramResult r) {
  Run out;
  out.ok = r.succeeded();
  out.out = std::move(r.out);
  out.cut = r.out_cut;
  if (!out.ok) {
    if (!r.spawn_error.empty()) {
      out.error = "git could not be started: " + r.spawn_error;
    } else if (r.timed_out) {
      out.error = "git did not finish in time";
    } else {
      out.error = trimmed(r.err);
      if (out.error.empty()) out.error = "git exited with status " + std::to_string(r.exit_code);
    }
  }
  return out;
}

SnapshotStore::Run SnapshotStore::git(const std::vector<std::string>& args, std::size_t max_out) {
  return git_with(env_, args, max_out);
}

// diff-tree reads the whole index before it looks at its two trees, and the index of a large
// folder runs to megabytes; pointed at a file that is never made, it reads none. After a
// snapshot the index holds what the folder holds, so attributes are found there just the same.
SnapshotStore::Run SnapshotStore::git_without_index(const std::vector<std::string>& args,
                                                    std::size_t max_out) {
  auto env = env_;
  for (auto& entry : env) {
    if (entry.starts_with("GIT_INDEX_FILE=")) {
      entry = "GIT_INDEX_FILE=" + (git_dir_ / "no-index").string();
    }
  }
  return git_with(env, args, max_out);
}

SnapshotStore::Run SnapshotStore::git_with(const std::vector<std::string>& env,
                                           const std::vector<std::string>& args,
                                           std::size_t max_out) {
  ProgramRun run;
  run.program = git_.program;
  run.args = kIsolation;
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.env = env;
  run.timeout = git_.timeout;
  run.max_captured = max_out;
  // git resolves the work tree from GIT_WORK_TREE; this only keeps it out of other folders.
  return finished(run_program(run));
}

std::optional<std::string> SnapshotStore::ensure_store() {
  std::error_code ec;
  const fs::path alternates = git_dir_ / "objects" / "info" / "alternates";
  const fs::path subfolder_mark = git_dir_ / "info" / "subfolder";
  if (fs::exists(git_dir_ / "HEAD", ec)) {
    if (!user_git_dir_) {
      if (auto text = engine::read_file(alternates)) {
        auto line = trimmed(*text);
        if (!line.empty()) user_git_dir_ = fs::path(line).parent_path().string();
      }
      in_subfolder_ = fs::exists(subfolder_mark, ec);
    }
    return std::nullopt;
  }
  fs::create_directories(git_dir_ / "objects" / "info", ec);
  if (!ec) fs::create_directories(git_dir_ / "refs", ec);
  if (!ec) fs::create_directories(git_dir_ / "info", ec);
  if (ec) return "Cannot create " + git_dir_.string() + ": " + ec.message();

  // The repository the folder lies in, asked read-only; its objects are borrowed so that a
  // snapshot stores only what differs from them.
  Run r = ask_repository({"rev-parse", "--path-format=absolute", "--git-common-dir",
                          "--show-object-format", "--show-prefix"});
  if (r.ok) {
    std::vector<std::string> lines(3);
    std::size_t at = 0;
    for (auto& line : lines) {
      auto nl = std::min(r.out.find('\n', at), r.out.size());
      line = r.out.substr(std::min(at, nl), nl - std::min(at, nl));
      at = nl + 1;
    }
    const std::string& common = lines[0];
    const std::string& format = lines[1];
    // Ignore rules above the folder are the repository's too, but git reads them only from
    // the top of its work tree; the mark says they must be asked for.
    if (!trimmed(lines[2]).empty()) {
      if (auto err = engine::write_file_atomic(subfolder_mark, "")) return *err;
      in_subfolder_ = true;
    }
    // A store of another hash cannot borrow; it then keeps whole copies of its own.
    if (!common.empty() && format == "sha1" && fs::is_directory(fs::path(common) / "objects")) {
      user_git_dir_ = common;
      if (auto err = engine::write_file_atomic(alternates,
                                               (fs::path(common) / "objects").string() + "\n")) {
        return *err;
      }
    }
  }
  if (auto err = engine::write_file_atomic(git_dir_ / "info" / "attributes", kAttributes)) {
    return *err;
  }
  // HEAD last: its presence marks a complete store.
  if (auto err = engine::write_file_atomic(git_dir_ / "HEAD", "ref: refs/heads/snapshots\n")) {
    return *err;
  }
  return std::nullopt;
}

void SnapshotStore::refresh_excludes(const std::vector<std::string>& skipped) {
  std::string text;
  // Its rules count from the top of the repository: below it, they come with what is ignored
  // from above instead.
  if (user_git_dir_ && !in_subfolder_) {
    text = engine::read_file(fs::path(*user_git_dir_) / "info" / "exclude").value_or("");
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
  }
  for (const auto& path : skipped) text += exact_pattern(path) + "\n";
  // Mostly the same as last time; writing it anyway would cost every listing a flush to disk.
  const fs::path file = git_dir_ / "info" / "exclude";
  if (engine::read_file(file) != text) engine::write_file_atomic(file, text);
}

// A question to the repository the folder lies in, read-only, in the user's environment: the
// store's own settings do not apply, and no monitor or cache is started or written.
SnapshotStore::Run SnapshotStore::ask_repository(std::vector<std::string> args,
                                                 std::size_t max_out) {
  ProgramRun run;
  run.program = git_.program;
  run.args = {"-c", "core.fsmonitor=false", "-c", "core.untrackedCache=false",
              "-C", folder_.string()};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.env = git_.env;
  run.timeout = git_.timeout;
  run.max_captured = max_out;
  return finished(run_program(run));
}

// What the repository ignores inside the folder, asked of the repository itself (read-only:
// ls-files writes neither its index nor a cache), as paths from the top of the folder; an
// ignored folder is named once, with its trailing slash.
std::optional<std::vector<std::string>> SnapshotStore::ignored_from_above(std::string& error) {
  Run r = ask_repository(
      {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory"},
      kMaxListing);
  if (!r.ok || r.cut) {
    error = r.ok ? "too many ignored files" : r.error;
    return std::nullopt;
  }
  return split_nul(r.out);
}

Snapshot SnapshotStore::take() {
  Snapshot snap;
  if (auto err = ensure_store()) {
    snap.error = *err;
    return snap;
  }
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) {
    snap.error = "Folder does not exist: " + folder_.string();
    return snap;
  }
  std::vector<std::string> excluded;
  if (in_subfolder_) {
    std::string error;
    auto above = ignored_from_above(error);
    if (!above) {
      snap.error = "git ls-files failed: " + error;
      return snap;
    }
    excluded = std::move(*above);
  }
  refresh_excludes(excluded);
  // One walk of the folder: untracked files tagged "?", changed or deleted tracked ones "C".
  auto listed =
      git({"ls-files", "-z", "-t", "--others", "--modified", "--exclude-standard"}, kMaxListing);
  if (!listed.ok) {
    snap.error = "git ls-files failed: " + listed.error;
    return snap;
  }
  std::vector<std::string> new_files;
  std::vector<std::string> changed_files;
  for (auto& entry : split_nul(listed.out)) {
    if (entry.size() < 3 || entry[1] != ' ') continue;
    (entry[0] == '?' ? new_files : changed_files).push_back(entry.substr(2));
  }
  const std::size_t indexed = index_entry_count(index_ends(git_dir_ / "index").head).value_or(0);
  if (listed.cut || indexed + new_files.size() > kMaxSnapshotFiles) {
    snap.error = "The folder holds more than " + std::to_string(kMaxSnapshotFiles) +
                 " files, so its changes are not recorded.";
    return snap;
  }

  std::vector<std::string> skipped;
  std::vector<std::string> named;
  std::size_t named_bytes = 0;
  std::set<std::string> tracked(changed_files.begin(), changed_files.end());
  auto consider = [&](const std::string& path) {
    // Another repository inside the folder is listed as its folder; it is not ours to record.
    if (path.empty() || path.back() == '/') return;
    struct stat st {};
    if (::lstat((folder_ / path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > kMaxSnapshotFileBytes) {
      skipped.push_back(path);
      snap.notes.push_back("Skipped " + path + ": larger than 10 MiB");
      return;
    }
    named.push_back(path);
    named_bytes += path.size() + 1;
  };
  for (const auto& p : new_files) consider(p);
  for (const auto& p : changed_files) consider(p);

  if (!skipped.empty()) {
    excluded.insert(excluded.end(), skipped.begin(), skipped.end());
    refresh_excludes(excluded);
    std::vector<std::string> drop = {"rm", "--cached", "-q", "--ignore-unmatch", "--"};
    for (const auto& p : skipped) {
      if (tracked.count(p)) drop.push_back(p);
    }
    if (drop.size() > 5) git(drop);
  }
  if (!named.empty()) {
    Run added;
    if (named.size() <= kMaxNamedFiles && named_bytes <= kMaxNamedBytes) {
      std::vector<std::string> args = {"update-index", "--add", "--remove", "--"};
      args.insert(args.end(), named.begin(), named.end());
      added = git(args);
    }
    // Many files, or a file that changed its kind meanwhile: let git walk the folder itself.
    if (!added.ok) added = git({"add", "-A", "--", "."});
    if (!added.ok) {
      snap.error = "git add failed: " + added.error;
      return snap;
    }
  }
  snap.tree = write_tree(snap.error);
  return snap;
}

// The tree of the index as it is now. An index whose every byte is as it was when a tree was
// last written from it gives that tree again, so a folder where nothing changed costs no run.
// That tree outlives collections: the index's tree cache names it, and they keep what the index
// names.
std::string SnapshotStore::write_tree(std::string& error) {
  const fs::path record = git_dir_ / "tree";
  const auto before = index_ends(git_dir_ / "index").checksum;
  if (!before.empty()) {
    auto text = engine::read_file(record).value_or("");
    auto space = text.find(' ');
    if (space != std::string::npos && text.substr(0, space) == hex_of(before)) {
      return trimmed(text.substr(space + 1));
    }
  }
  // Without looking up every blob of the changed folders again: each entry was stored, or found
  // stored, by the add that put it in the index, and a collection keeps what the index names.
  auto tree = git({"write-tree", "--missing-ok"});
  if (!tree.ok) {
    error = "git write-tree failed: " + tree.error;
    return {};
  }
  auto id = trimmed(tree.out);
  // Read again: the run may have rewritten the index with its tree cache.
  const auto after = index_ends(git_dir_ / "index").checksum;
  if (!after.empty()) engine::write_file_atomic(record, hex_of(after) + " " + id + "\n");
  return id;
}

std::optional<std::vector<FileChange>> SnapshotStore::changes(const std::string& from,
                                                              const std::string& to,
                                                              std::string& error) {
  if (from == to) return std::vector<FileChange>{};
  auto r = git_without_index({"diff-tree", "-r", "-z", "-M", "--raw", "--numstat", "--no-ext-diff",
                              "--no-textconv", from, to},
                             kMaxListing);
  if (!r.ok || r.cut) {
    error = r.ok ? "the list of changes is too long" : "git diff-tree failed: " + r.error;
    return std::nullopt;
  }
  auto parsed = parse_raw_numstat(r.out);
  if (!parsed) error = "git diff-tree answered in an unknown form";
  return parsed;
}

PatchText SnapshotStore::patch(const std::string& from, const std::string& to,
                               const std::vector<std::string>& paths) {
  std::vector<std::string> args = {
      "diff-tree", "-p", "-M", "--no-ext-diff", "--no-textconv", "--no-color", "-U3",
      from,        to,   "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto r = git_without_index(args, kMaxPatchBytes);
  PatchText out;
  if (!r.ok) {
    out.error = "git diff-tree failed: " + r.error;
    return out;
  }
  out.text = std::move(r.out);
  out.cut = r.cut;
  return out;
}

std::optional<TreeEntry> SnapshotStore::entry(const std::string& tree, const std::string& path,
                                              std::string& error) {
  auto r = git({"ls-tree", "-z", "--full-tree", tree, "--", path});
  if (!r.ok) {
    error = "git ls-tree failed: " + r.error;
    return std::nullopt;
  }
  // "<mode> <type> <id>\t<path>\0"
  for (const auto& line : split_nul(r.out)) {
    auto tab = line.find('\t');
    if (tab == std::string::npos || line.substr(tab + 1) != path) continue;
    auto head = line.substr(0, tab);
    auto sp1 = head.find(' ');
    auto sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) continue;
    return TreeEntry{head.substr(0, sp1), head.substr(sp2 + 1)};
  }
  return std::nullopt;
}

std::optional<std::string> SnapshotStore::blob(const std::string& id, std::string& error) {
  auto r = git({"cat-file", "blob", id}, kMaxSnapshotFileBytes + 1);
  if (!r.ok || r.cut) {
    error = r.ok ? "the stored file is too large" : "git cat-file failed: " + r.error;
    return std::nullopt;
  }
  return std::move(r.out);
}

std::optional<std::string> SnapshotStore::tree_of(const std::string& revision) {
  if (auto err = ensure_store()) return std::nullopt;
  auto r = git({"rev-parse", "--verify", "--quiet", revision + "^{tree}"});
  if (!r.ok) return std::nullopt;
  auto tree = trimmed(r.out);
  if (tree.empty()) return std::nullopt;
  return tree;
}

// The size of the loose objects, in KiB, as git counts them.
std::optional<std::uint64_t> SnapshotStore::loose_kib(std::string& error) {
  auto r = git({"count-objects", "-v"});
  if (!r.ok) {
    error = "git count-objects failed: " + r.error;
    return std::nullopt;
  }
  std::size_t at = r.out.find("size: ");
  if (at == std::string::npos) {
    error = "git count-objects answered in an unknown form";
    return std::nullopt;
  }
  return std::strtoull(r.out.c_str() + at + 6, nullptr, 10);
}

bool SnapshotStore::collect(const std::vector<std::string>& keep, std::string& error) {
  if (auto err = ensure_store()) {
    error = *err;
    return false;
  }
  auto now = loose_kib(error);
  if (!now) return false;
  std::uint64_t last = 0;
  if (auto text = engine::read_file(git_dir_ / "collected")) {
    last = std::strtoull(text->c_str(), nullptr, 10);
  }
  if (*now < last + kCollectGrowthKiB) return false;
  return prune_all_but(keep, error);
}

bool SnapshotStore::collect_now(const std::vector<std::string>& keep, std::string& error) {
  if (auto err = ensure_store()) {
    error = *err;
    return false;
  }
  return prune_all_but(keep, error);
}

bool SnapshotStore::prune_all_but(const std::vector<std::string>& keep, std::string& error) {
  // Every snapshot still in use gets a ref of its own, written as a plain file: that is all
  // git's reachability walk needs, and it costs no run per snapshot.
  std::error_code ec;
  const fs::path refs = git_dir_ / "refs" / "keep";
  fs::remove_all(refs, ec);
  fs::create_directories(refs, ec);
  if (ec) {
    error = "Cannot create " + refs.string() + ": " + ec.message();
    return false;
  }
  std::set<std::string> unique;
  for (const auto& tree : keep) {
    const bool hex = !tree.empty() && std::all_of(tree.begin(), tree.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (hex) unique.insert(tree);
  }
  for (const auto& tree : unique) {
    if (auto err = engine::write_file_atomic(refs / tree, tree + "\n")) {
      error = *err;
      return false;
    }
  }
  auto pruned = git({"prune", "--expire=now"});
  if (!pruned.ok) {
    error = "git prune failed: " + pruned.error;
    return false;
  }
  if (auto after = loose_kib(error)) {
    engine::write_file_atomic(git_dir_ / "collected", std::to_string(*after) + "\n");
  }
  return true;
}

}  // namespace pavora::shell::changes
