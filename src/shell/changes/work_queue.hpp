#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace pavora::shell::changes {

// Runs queued jobs one at a time on a thread of its own, started with the first job. Jobs that
// throw are logged. stop() lets the thread end after the job in hand.
class WorkQueue : public std::enable_shared_from_this<WorkQueue> {
 public:
  void post(std::function<void()> job);
  void stop();
  // Waits until every job posted so far has run (for tests and benchmarks).
  void drain();

 private:
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
  bool stopping_ = false;
  bool busy_ = false;
};

}  // namespace pavora::shell::changes
