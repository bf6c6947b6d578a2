/*
 * Waits on two descriptors at once: an inotify instance for folder changes and an eventfd for
 * wake(). Events serve only as a signal; their content is read and discarded, so the caller learns
 * that something changed but not what.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "engine/folder_watch.hpp"

namespace pavora::engine {
namespace fs = std::filesystem;

struct FolderWatch::Impl {
  int inotify = -1;
  int wake = -1;
  std::map<fs::path, int> watches;  // folder -> watch descriptor

  // Both descriptors are non-blocking, so the loop ends once nothing is left to read.
  static void drain(int fd) {
    alignas(inotify_event) char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  }
};

FolderWatch::FolderWatch() : impl_(std::make_unique<Impl>()) {
  // Either may fail (descriptor limits); wait() then degrades to a plain timed wait.
  impl_->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  impl_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

FolderWatch::~FolderWatch() {
  if (impl_->inotify >= 0) ::close(impl_->inotify);
  if (impl_->wake >= 0) ::close(impl_->wake);
}

void FolderWatch::watch(const std::vector<fs::path>& folders) {
  if (impl_->inotify < 0) return;
  std::map<fs::path, int> next;
  for (const auto& folder : folders) {
    // A folder already watched keeps its descriptor. Moving it to `next` leaves in `watches` just
    // the folders to be dropped.
    if (auto it = impl_->watches.find(folder); it != impl_->watches.end()) {
      next.insert(*it);
      impl_->watches.erase(it);
      continue;
    }
    const int wd = ::inotify_add_watch(
        impl_->inotify, folder.c_str(),
        IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd >= 0) next.emplace(folder, wd);
  }
  for (const auto& [folder, wd] : impl_->watches) ::inotify_rm_watch(impl_->inotify, wd);
  impl_->watches = std::move(next);
}

bool FolderWatch::wait(std::chrono::milliseconds timeout) {
  // poll ignores negative descriptors, so a part that failed to open needs no special case here.
  pollfd fds[2] = {{impl_->inotify, POLLIN, 0}, {impl_->wake, POLLIN, 0}};
  int n = -1;
  do {
    n = ::poll(fds, 2, static_cast<int>(timeout.count()));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  // Unread events would make the next poll return at once.
  if (impl_->inotify >= 0 && (fds[0].revents & POLLIN)) Impl::drain(impl_->inotify);
  if (impl_->wake >= 0 && (fds[1].revents & POLLIN)) Impl::drain(impl_->wake);
  return true;
}

void FolderWatch::wake() {
  if (impl_->wake < 0) return;
  // An eventfd adds up what is written, so several wakes before a wait end it once.
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(impl_->wake, &one, sizeof one);
}

}  // namespace pavora::engine
