// The snapshot store against a real git: what a collection drops and what it keeps, and that a
// snapshot reusing the tree of an unchanged index still sees every edit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/file_io.hpp"
#include "shell/changes/restore.hpp"
#include "shell/changes/snapshot_store.hpp"
#include "shell/git_test_support.hpp"

namespace pavora::shell::changes {
namespace {
namespace fs = std::filesystem;
using shell::testing::git_ok;
using shell::testing::make_repo;
using shell::testing::test_git;
using shell::testing::write_text;

TEST(SnapshotStore, CollectingDropsOnlyWhatNoKeptSnapshotNeeds) {
  pavora::testing::TempDir tmp;
  const fs::path repo = make_repo(tmp.path());
  SnapshotStore store(test_git(), tmp.path() / "store", repo);
  auto take = [&](const std::string& text) {
    write_text(repo / "notes.txt", text);
    auto snap = store.take();
    EXPECT_FALSE(snap.tree.empty()) << snap.error;
    return snap.tree;
  };
  auto content = [&](const std::string& tree) {
    std::string error;
    auto entry = store.entry(tree, "notes.txt", error);
    if (!entry) return "<none: " + error + ">";
    return store.blob(entry->blob, error).value_or("<gone: " + error + ">");
  };
  const std::string first = take("first\n");
  const std::string middle = take("middle\n");
  const std::string last = take("last\n");
  write_text(repo / "notes.txt", "in the index only\n");
  store.take();

  std::string error;
  EXPECT_FALSE(store.collect({first, last}, error)) << "far below the growth that calls for it";
  EXPECT_EQ(error, "");
  ASSERT_TRUE(store.collect_now({first, last, "not-a-tree"}, error)) << error;

  EXPECT_EQ(content(first), "first\n");
  EXPECT_EQ(content(last), "last\n");
  EXPECT_TRUE(content(middle).starts_with("<")) << "the middle snapshot is gone";
  // The repository's own objects were borrowed, never collected: its files still read.
  std::string readme_error;
  auto readme = store.entry(first, "README", readme_error);
  ASSERT_TRUE(readme) << readme_error;
  EXPECT_TRUE(store.blob(readme->blob, readme_error)) << readme_error;
  // The store goes on: the next snapshot and a comparison with a kept one work.
  const std::string next = take("next\n");
  auto changed = store.changes(first, next, error);
  ASSERT_TRUE(changed) << error;
  ASSERT_EQ(changed->size(), 1u);
  EXPECT_EQ((*changed)[0].path, "notes.txt");
  EXPECT_EQ(git_ok(repo, {"status", "--porcelain"}), "?? notes.txt\n");
}

// Edits made right after a snapshot, of the same size and with the file's time set back to what
// the snapshot saw: git can tell them only by the change time or by reading the content again,
// and none may be taken for "nothing changed" and given the previous tree.
TEST(SnapshotStore, EditsRightAfterASnapshotAreSeenAndOnlyAnUnchangedFolderReusesItsTree) {
  pavora::testing::TempDir tmp;
  const fs::path repo = make_repo(tmp.path());
  SnapshotStore store(test_git(), tmp.path() / "store", repo);
  write_text(repo / "notes.txt", "aaaa\n");
  const std::string before = store.take().tree;
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(store.take().tree, before) << "nothing changed";

  struct stat seen {};
  ASSERT_EQ(::lstat((repo / "notes.txt").c_str(), &seen), 0);
  write_text(repo / "notes.txt", "bbbb\n");
  const timespec times[2] = {seen.st_atim, seen.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (repo / "notes.txt").c_str(), times, 0), 0);
  write_text(repo / "new.txt", "new\n");
  const std::string after = store.take().tree;
  ASSERT_FALSE(after.empty());
  EXPECT_NE(after, before);
  std::string error;
  auto changed = store.changes(before, after, error);
  ASSERT_TRUE(changed) << error;
  ASSERT_EQ(changed->size(), 2u);
  EXPECT_EQ((*changed)[0].path, "new.txt");
  EXPECT_EQ((*changed)[1].path, "notes.txt");
  EXPECT_EQ(store.take().tree, after);

  // The tree given again is still there after a collection that keeps no snapshot.
  ASSERT_TRUE(store.collect_now({}, error)) << error;
  const std::string again = store.take().tree;
  EXPECT_EQ(again, after);
  auto entry = store.entry(again, "notes.txt", error);
  ASSERT_TRUE(entry) << error;
  EXPECT_EQ(store.blob(entry->blob, error), "bbbb\n") << error;
}

// Names the store must leave out (ignored from above the folder, or too big) are written as
// lines of its exclude file; a newline or carriage return inside one must not turn the rest of
// the name into a pattern of its own that leaves other files out.
TEST(SnapshotStore, NamesLeftOutNeverLeaveOutOtherFiles) {
  struct Case {
    const char* what;
    std::string left_out;  // inside the folder
    bool big;              // left out for its size, with enough files that git walks the folder
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"ignored from above", "x\nkeep.txt\ny.o", false, "keep.txt"},
      {"big, newline", "big\nkeep.txt", true, "keep.txt"},
      {"big, carriage return", "big\r", true, "big"},
  };
  for (const auto& c : cases) {
    pavora::testing::TempDir tmp;
    const fs::path repo = make_repo(tmp.path());
    write_text(repo / ".gitignore", "*.o\n");
    git_ok(repo, {"add", ".gitignore"});
    git_ok(repo, {"commit", "-q", "-m", "ignore"});
    const fs::path folder = repo / "src";
    SnapshotStore store(test_git(), tmp.path() / "store", folder);
    ASSERT_FALSE(store.take().tree.empty()) << c.what;
    write_text(folder / c.left_out, c.big ? std::string(std::size_t{11} << 20, 'b') : "o\n");
    write_text(folder / c.kept, "kept\n");
    if (c.big) {
      for (int i = 0; i < 600; ++i) write_text(folder / "many" / std::to_string(i), "m\n");
    }
    auto snap = store.take();
    ASSERT_FALSE(snap.tree.empty()) << c.what << ": " << snap.error;
    std::string error;
    EXPECT_TRUE(store.entry(snap.tree, c.kept, error)) << c.what << error;
    EXPECT_FALSE(store.entry(snap.tree, c.left_out, error)) << c.what << error;
    EXPECT_TRUE(store.entry(snap.tree, "main.c", error)) << c.what << error;
  }
}

// A folder the agent replaced with a link to another folder of the session: putting back a file
// that was in the old folder must not write or remove the file of the same name in the other.
TEST(SnapshotStore, RestoringNeverWritesThroughALinkThatReplacedAFolder) {
  pavora::testing::TempDir tmp;
  const fs::path folder = tmp.path() / "plain";
  write_text(folder / "dir" / "f", "old f\n");
  write_text(folder / "real" / "keep", "keep\n");
  SnapshotStore store(test_git(), tmp.path() / "store", folder);
  const std::string before = store.take().tree;
  ASSERT_FALSE(before.empty());

  fs::remove_all(folder / "dir");
  write_text(folder / "real" / "f", "real f\n");
  write_text(folder / "real" / "g", "real g\n");
  fs::create_directory_symlink("real", folder / "dir");
  ASSERT_FALSE(store.take().tree.empty());

  // dir/f as it was (a file in a folder), dir/g as it was (nothing).
  EXPECT_TRUE(restore_path(store, before, "dir/f"));
  EXPECT_TRUE(restore_path(store, before, "dir/g"));
  EXPECT_EQ(engine::read_file(folder / "real" / "f"), "real f\n");
  EXPECT_EQ(engine::read_file(folder / "real" / "g"), "real g\n");
  EXPECT_TRUE(fs::is_symlink(folder / "dir"));

  // The link itself is what the agent added where the folder was: putting that back removes
  // it, and then the folder's file comes back as a file of its own.
  auto undone = restore_path(store, before, "dir");
  EXPECT_FALSE(undone) << *undone;
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "dir")));
  auto back = restore_path(store, before, "dir/f");
  EXPECT_FALSE(back) << *back;
  EXPECT_EQ(engine::read_file(folder / "dir" / "f"), "old f\n");
  EXPECT_EQ(engine::read_file(folder / "real" / "f"), "real f\n");
}

// The repository's info/exclude is read from the top of its work tree: a session in a subfolder
// is left only what the repository itself ignores there, not what the same rules would match
// if they were read from the subfolder.
TEST(SnapshotStore, TheRepositorysExcludeFileCountsFromItsTop) {
  pavora::testing::TempDir tmp;
  const fs::path repo = make_repo(tmp.path());
  write_text(repo / ".git" / "info" / "exclude", "/out/\n/src/gen/\n");
  SnapshotStore top(test_git(), tmp.path() / "top", repo);
  SnapshotStore sub(test_git(), tmp.path() / "sub", repo / "src");
  ASSERT_FALSE(top.take().tree.empty());
  ASSERT_FALSE(sub.take().tree.empty());
  for (const char* file : {"out/y.c", "src/out/x.c", "src/gen/g.c"}) write_text(repo / file, "x\n");
  std::string error;
  const std::string at_top = top.take().tree;
  EXPECT_FALSE(top.entry(at_top, "out/y.c", error)) << error;
  EXPECT_TRUE(top.entry(at_top, "src/out/x.c", error)) << error;
  EXPECT_FALSE(top.entry(at_top, "src/gen/g.c", error)) << error;
  const std::string below = sub.take().tree;
  EXPECT_TRUE(sub.entry(below, "out/x.c", error)) << error;
  EXPECT_FALSE(sub.entry(below, "gen/g.c", error)) << error;
}

}  // namespace
}  // namespace pavora::shell::changes
