/*
 * Implements the wait with a condition variable and a flag; folders are ignored, so changes in
 * them never end it early.
 */
#include <condition_variable>
#include <mutex>

#include "engine/folder_watch.hpp"

namespace pavora::engine {

// Systems without inotify: a timed wait that wake() cuts short.
struct FolderWatch::Impl {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
};

FolderWatch::FolderWatch() : impl_(std::make_unique<Impl>()) {}
FolderWatch::~FolderWatch() = default;

void FolderWatch::watch(const std::vector<std::filesystem::path>&) {}

bool FolderWatch::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  // The flag remembers a wake() that came before the wait, which then returns at once.
  const bool woken = impl_->cv.wait_for(lock, timeout, [&] { return impl_->woken; });
  impl_->woken = false;
  return woken;
}

void FolderWatch::wake() {
  std::lock_guard lock(impl_->mu);
  impl_->woken = true;
  impl_->cv.notify_all();
}

}  // namespace pavora::engine
