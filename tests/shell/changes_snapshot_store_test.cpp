// The snapshot store against a real git: what a collection drops and what it keeps.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pavora::shell::changes
