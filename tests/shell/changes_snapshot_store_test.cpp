// The snapshot store against a real git: what a collection drops and what it keeps, and that a
// snapshot reusing the tree of an unchanged index still sees every edit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace pavora::shell::changes
