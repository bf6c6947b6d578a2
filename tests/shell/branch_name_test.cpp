#include "shell/branch_name.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/json.hpp"
#include "shell/git_test_support.hpp"

namespace pavora::shell {
namespace {

// The same table drives the new-session dialog's check, so both sides agree on every name.
Json cases() {
  std::ifstream in(std::string(PAVORA_FIXTURES_DIR) + "/branch_names.json");
  return Json::parse(in);
}

bool git_accepts(const std::string& name) {
  // Outside any repository: inside one, "@{-1}" names the branch checked out before.
  return run_git(testing::test_git(), std::filesystem::temp_directory_path().string(),
                 {"check-ref-format", "--branch", name})
      .ok;
}

TEST(BranchName, AcceptsWhatGitAccepts) {
  const Json table = cases();
  for (const auto& name : table["valid"]) {
    SCOPED_TRACE(name.dump());
    EXPECT_TRUE(is_valid_branch_name(name.get<std::string>()));
    EXPECT_TRUE(git_accepts(name.get<std::string>()));
  }
  for (const auto& name : table["invalid"]) {
    SCOPED_TRACE(name.dump());
    EXPECT_FALSE(is_valid_branch_name(name.get<std::string>()));
    EXPECT_FALSE(git_accepts(name.get<std::string>()));
  }
  // Stricter than git on purpose: "@" alone is git's name for HEAD.
  for (const auto& name : table["invalidThoughGitAccepts"]) {
    SCOPED_TRACE(name.dump());
    EXPECT_FALSE(is_valid_branch_name(name.get<std::string>()));
    EXPECT_TRUE(git_accepts(name.get<std::string>()));
  }
}

TEST(BranchName, FolderNames) {
  // Held in a variable: a range-for over cases()["folders"] would outlive the table.
  const Json table = cases();
  for (const auto& pair : table["folders"]) {
    SCOPED_TRACE(pair.dump());
    EXPECT_EQ(worktree_folder_name(pair[0].get<std::string>()), pair[1].get<std::string>());
  }
}

}  // namespace
}  // namespace pavora::shell
