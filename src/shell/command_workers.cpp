#include "shell/command_workers.hpp"

#include <utility>

namespace pavora::shell {

CommandWorkers::CommandWorkers(std::size_t threads, std::size_t max_waiting)
    : max_threads_(threads == 0 ? 1 : threads), max_waiting_(max_waiting) {}

CommandWorkers::~CommandWorkers() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    jobs_.clear();
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

bool CommandWorkers::submit(std::function<void()> job) {
  std::lock_guard lock(mu_);
  if (stopping_ || jobs_.size() >= max_waiting_) return false;
  // A thread that was woken but has not taken its job yet still counts as free: a new thread
  // is due whenever the jobs outnumber the threads free to take them.
  if (jobs_.size() + 1 > free_threads_ && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { work(); });  // may throw: then nothing was queued
  }
  jobs_.push_back(std::move(job));
  ready_.notify_one();
  return true;
}

bool CommandWorkers::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, limit, [&] { return jobs_.empty() && running_ == 0; });
}

void CommandWorkers::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++free_threads_;
    ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --free_threads_;
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the pool counts it as done
    lock.lock();
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.notify_all();
  }
}

CommandWorkers& command_workers() {
  // Four at once: a worktree being made, a listing over ssh and a diff or two; more would only
  // share the same disk and cores.
  static auto* pool = new CommandWorkers(4, 64);
  return *pool;
}

}  // namespace pavora::shell
