#pragma once

// Scratch git repositories for the worktree tests: real git, a fresh folder per test.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/git_worktree.hpp"
#include "shell/stdio_client.hpp"

namespace pavora::shell::testing {

namespace fs = std::filesystem;

inline Git test_git() {
  auto git = find_git();
  if (!git) throw std::runtime_error("these tests need git on the PATH");
  return *git;
}

// Runs git in `dir` with a fixed identity; records a failure when git does.
inline std::string git_ok(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", "user.name=Test", "-c", "user.email=test@example.com"};
  all.insert(all.end(), args.begin(), args.end());
  auto out = run_git(test_git(), dir, all);
  EXPECT_TRUE(out.ok) << "git " << args.front() << ": " << out.error;
  return out.out;
}

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline bool branch_exists(const fs::path& repo, const std::string& branch) {
  return run_git(test_git(), repo, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}).ok;
}

// <tmp>/repo on branch "main" with one commit holding README and src/main.c.
inline fs::path make_repo(const fs::path& tmp) {
  fs::path repo = tmp / "repo";
  fs::create_directories(repo);
  git_ok(repo, {"init", "-q", "-b", "main"});
  write_text(repo / "README", "hello\n");
  write_text(repo / "src" / "main.c", "int main(void) { return 0; }\n");
  git_ok(repo, {"add", "."});
  git_ok(repo, {"commit", "-q", "-m", "initial"});
  return repo;
}

// Every entry below `dir` outside .git folders, for comparing what a failed attempt left (git's
// own bookkeeping is checked through git).
inline std::vector<std::string> tree_of(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace pavora::shell::testing
