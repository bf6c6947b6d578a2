#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pavora::shell {

// The threads that run the commands whose answers wait on an outside program (git, ssh, a hook
// that may never end), so the thread that reads commands is never held by one of them.
//
// A fixed number of threads, started as work first arrives; jobs wait in arrival order beyond
// that, up to `max_waiting`, after which submit refuses. Jobs must not throw (dispatch_command
// wraps them). Thread-safe; no lock is held while a job runs.
class CommandWorkers {
 public:
  CommandWorkers(std::size_t threads, std::size_t max_waiting);
  // Waits for the running jobs and drops the waiting ones.
  ~CommandWorkers();
  CommandWorkers(const CommandWorkers&) = delete;
  CommandWorkers& operator=(const CommandWorkers&) = delete;

  // False, without running the job, when `max_waiting` jobs are already waiting.
  bool submit(std::function<void()> job);

  // Blocks until no job runs or waits, or `limit` has passed; true when idle.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  void work();

  const std::size_t max_threads_;
  const std::size_t max_waiting_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t running_ = 0;
  std::size_t free_threads_ = 0;
  bool stopping_ = false;
};

// The process's pool, made on first use and never destroyed: a job may still be running when
// the process exits, and must not outlive a destroyed pool.
CommandWorkers& command_workers();

}  // namespace pavora::shell
