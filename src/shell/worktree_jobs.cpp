/*
 * Two process-wide tables behind one mutex hold the keys that running worktree jobs have claimed
 * and the cancel signals of creations that can still be called off. A claim enters its keys in
 * take() and its destructor takes them out, so the object's lifetime is the lock. A start request
 * is entered by begin() and leaves on a successful commit() or on destruction. Commit and cancel
 * take the same mutex, so whichever comes first decides the outcome.
 */
#include "shell/worktree_jobs.hpp"

#include <map>
#include <mutex>
#include <set>

namespace pavora::shell {
namespace {

struct Registry {
  std::mutex mu;
  std::set<std::string, std::less<>> claimed;
  std::map<std::string, std::shared_ptr<RunCancel>, std::less<>> starts;
};

Registry& registry() {
  static auto* r = new Registry();  // never destroyed: workers may use it until the end
  return *r;
}

}  // namespace

// Kinds are told apart by their first byte, and a path never holds a NUL.
std::string WorktreeClaim::folder(const std::filesystem::path& path) {
  return "f" + path.lexically_normal().string();
}

std::string WorktreeClaim::branch(const std::filesystem::path& repo_root, std::string_view name) {
  // The NUL keeps root and name apart: without it, root "/r" with "xy" and root "/rx" with "y"
  // would both give "b/rxy".
  return "b" + repo_root.lexically_normal().string() + '\0' + std::string(name);
}

std::unique_ptr<WorktreeClaim> WorktreeClaim::take(std::vector<std::string> keys) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // All keys are checked before one is inserted, so a refusal leaves nothing to undo.
  for (const auto& key : keys) {
    if (r.claimed.contains(key)) return nullptr;
  }
  r.claimed.insert(keys.begin(), keys.end());
  return std::unique_ptr<WorktreeClaim>(new WorktreeClaim(std::move(keys)));
}

WorktreeClaim::~WorktreeClaim() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  for (const auto& key : keys_) r.claimed.erase(key);
}

StartRequest::StartRequest(std::string id)
    : id_(std::move(id)), cancel_(std::make_shared<RunCancel>()) {}

std::unique_ptr<StartRequest> StartRequest::begin(std::string id) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  if (r.starts.contains(id)) return nullptr;
  std::unique_ptr<StartRequest> request(new StartRequest(std::move(id)));
  r.starts.emplace(request->id_, request->cancel_);
  return request;
}

bool StartRequest::commit() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // A cancelled entry stays until the destructor runs, so its id cannot be reused during the
  // clean-up.
  if (cancel_->cancelled()) return false;
  r.starts.erase(id_);
  return true;
}

StartRequest::~StartRequest() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.starts.find(id_);
  // After commit() the id may already belong to a newer request; comparing signals keeps this one
  // from erasing that entry.
  if (it != r.starts.end() && it->second == cancel_) r.starts.erase(it);
}

bool cancel_start_request(std::string_view id) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.starts.find(id);
  if (it == r.starts.end()) return false;
  it->second->cancel();
  return true;
}

}  // namespace pavora::shell
