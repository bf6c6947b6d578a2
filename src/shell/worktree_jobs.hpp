#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/run_program.hpp"

namespace pavora::shell {

// Worktree commands run side by side on the command workers. Two jobs on the same folder or
// branch must not: one creation's clean-up after a failure would remove the other's worktree,
// and a removal could take a folder a creation is filling. Each job claims what it works on for
// as long as it runs.
class WorktreeClaim {
 public:
  // The folder a worktree is made in or removed from.
  static std::string folder(const std::filesystem::path& path);
  // A branch of the repository whose main folder is `repo_root`.
  static std::string branch(const std::filesystem::path& repo_root, std::string_view name);

  // Claims every key, or none: nullptr while another job holds any of them. Thread-safe.
  static std::unique_ptr<WorktreeClaim> take(std::vector<std::string> keys);
  ~WorktreeClaim();
  WorktreeClaim(const WorktreeClaim&) = delete;
  WorktreeClaim& operator=(const WorktreeClaim&) = delete;

 private:
  explicit WorktreeClaim(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  std::vector<std::string> keys_;
};

// A worktree creation the user may still call off, known by the request id the page gave it
// (cancel_worktree_start). Registered on the main thread before the creation's work is queued,
// so a cancel that comes before the work starts counts too; forgotten when destroyed.
class StartRequest {
 public:
  // nullptr while a creation with this id is under way.
  static std::unique_ptr<StartRequest> begin(std::string id);
  ~StartRequest();
  StartRequest(const StartRequest&) = delete;
  StartRequest& operator=(const StartRequest&) = delete;

  const std::shared_ptr<RunCancel>& signal() const { return cancel_; }
  // The point of no return, once the worktree is made: true when the creation goes on to its
  // session (a cancel then no longer applies), false when it was cancelled first. Either way
  // cancel_start_request answers accordingly from then on.
  bool commit();

 private:
  explicit StartRequest(std::string id);
  std::string id_;
  std::shared_ptr<RunCancel> cancel_;
};

// Raises the cancel signal of the creation under way with this id: its git is killed, what it
// made is removed and it answers with kWorktreeStartCancelled. False when none is under way (it
// ended, went past commit(), or never began). Thread-safe; never blocks on git.
bool cancel_start_request(std::string_view id);

inline constexpr const char* kWorktreeStartCancelled =
    "Worktree creation cancelled; nothing was kept.";

}  // namespace pavora::shell
