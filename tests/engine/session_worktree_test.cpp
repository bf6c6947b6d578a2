// The optional worktree keys of a stored session record.

#include <gtest/gtest.h>

#include "engine/session.hpp"

namespace pavora::engine {
namespace {

// Holds nine keys and none of the worktree ones, so each case adds exactly the keys it is about.
Json base_record() {
  return Json::parse(R"({"internal_id":"local-1","codex_id":null,"label":"a",
    "created_at":"2025-01-31T09:05:07+00:00","last_used_at":"2025-01-31T09:05:07+00:00",
    "working_dir":"/w/repo.worktrees/x","mode":"normal","auto_bootstrap":true,
    "search_enabled":false})");
}

TEST(SessionWorktreeKeys, ReadAsAGroup) {
  struct Case {
    const char* what;
    const char* keys;  // merged into the base record
    bool valid;
    bool has_worktree;
  };
  const Case cases[] = {
      {"absent", R"({})", true, false},
      {"null path", R"({"worktree_path":null})", true, false},
      {"all three",
       R"({"worktree_path":"/w/repo.worktrees/x","worktree_branch":"pavora/x","worktree_repo":"/w/repo"})",
       true, true},
      {"path of the wrong type",
       R"({"worktree_path":1,"worktree_branch":"b","worktree_repo":"/r"})", false, false},
      {"branch missing", R"({"worktree_path":"/p","worktree_repo":"/r"})", false, false},
      {"repo of the wrong type",
       R"({"worktree_path":"/p","worktree_branch":"b","worktree_repo":[]})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json j = base_record();
    // Merging "{}" changes nothing, which makes the first case the plain base record.
    j.update(Json::parse(c.keys));
    auto s = session_from_json(j);
    ASSERT_EQ(s.has_value(), c.valid);
    // A bad worktree group makes the whole record invalid instead of being dropped from it, so
    // there is nothing to write back.
    if (!s) continue;
    EXPECT_EQ(s->worktree.has_value(), c.has_worktree);
    // Written back: the keys exactly when there is a worktree, after the older ones.
    Json out = to_json(*s);
    EXPECT_EQ(out.contains("worktree_path"), c.has_worktree);
    if (c.has_worktree) {
      // A record is written with 14 keys, five more than the base record has, and the worktree
      // adds three.
      EXPECT_EQ(out.size(), 17u);
      // The third key from the end is the first of the group. In alphabetical order it would be
      // worktree_branch, so this also checks that keys keep the order they were added in.
      auto last = std::prev(out.end(), 3);
      EXPECT_EQ(last.key(), "worktree_path");
      EXPECT_EQ(session_from_json(out), s);
    } else {
      EXPECT_EQ(out.size(), 14u);
    }
  }
}

}  // namespace
}  // namespace pavora::engine
