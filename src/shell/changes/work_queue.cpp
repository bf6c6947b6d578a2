/*
 * Runs jobs on one detached thread, with a single mutex over the job list and the flags. run()
 * releases it around each job, so a job may itself call post(). busy_ marks a job that has left
 * the list but not finished, which drain() must wait out too.
 */
#include "shell/changes/work_queue.hpp"

#include <exception>

#include "engine/log.hpp"
#include "engine/threads.hpp"

namespace pavora::shell::changes {

void WorkQueue::post(std::function<void()> job) {
  std::unique_lock lock(mu_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  if (!started_) {
    // Set before unlocking, so a post() arriving meanwhile queues its job instead of starting a
    // second thread.
    started_ = true;
    lock.unlock();
    // The thread shares the queue, and ends once stop() is called.
    if (!engine::start_detached("changes worker", [self = shared_from_this()] { self->run(); })) {
      std::lock_guard again(mu_);
      started_ = false;
      jobs_.clear();
    }
    return;
  }
  cv_.notify_all();
}

void WorkQueue::stop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  jobs_.clear();
  cv_.notify_all();
}

void WorkQueue::drain() {
  std::unique_lock lock(mu_);
  // Also ends when no thread is started or stop() was called, since queued jobs would then never
  // run.
  cv_.wait(lock, [&] { return (jobs_.empty() && !busy_) || !started_ || stopping_; });
}

void WorkQueue::run() {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) {
      started_ = false;
      cv_.notify_all();
      return;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      engine::app_log()->error("changes worker: {}", e.what());
    } catch (...) {
      engine::app_log()->error("changes worker: unknown failure");
    }
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace pavora::shell::changes
