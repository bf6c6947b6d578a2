#pragma once

// Waiting for new files in a few folders: the engine's seam over the system's file-change
// notification (inotify on Linux; a plain timed wait elsewhere, which the callers' bounded
// rescans make sufficient). One owner thread calls watch() and wait(); wake() may be called
// from any thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace pavora::engine {

class FolderWatch {
 public:
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches exactly these folders (those that exist) for entries created, moved in or
  // written; folders watched before and not named now are dropped.
  void watch(const std::vector<std::filesystem::path>& folders);
  // Blocks until something changed in a watched folder, wake() was called, or `timeout`
  // passed. True unless it timed out.
  bool wait(std::chrono::milliseconds timeout);
  void wake();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pavora::engine
