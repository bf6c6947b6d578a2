#include "shell/queued_sink.hpp"

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/fmt/fmt.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "engine/threads.hpp"

namespace pavora::shell {

struct QueuedSink::Shared {
  explicit Shared(std::shared_ptr<spdlog::sinks::sink> t, std::size_t cap)
      : target(std::move(t)), capacity(cap) {}

  const std::shared_ptr<spdlog::sinks::sink> target;
  const std::size_t capacity;
  std::mutex mu;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<spdlog::details::log_msg_buffer> lines;
  std::uint64_t dropped = 0;
  // Lines taken by the thread and not yet handed to the target.
  bool writing = false;
  bool threaded = false;
  // The sink is gone: the thread ends once it has written what it holds.
  bool stopping = false;

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      wake.wait(lock, [&] { return !lines.empty() || dropped > 0 || stopping; });
      if (lines.empty() && dropped == 0) return;
      std::deque<spdlog::details::log_msg_buffer> batch;
      batch.swap(lines);
      const std::uint64_t lost = std::exchange(dropped, 0);
      writing = true;
      lock.unlock();
      write(batch, lost);
      lock.lock();
      writing = false;
      if (lines.empty() && dropped == 0) idle.notify_all();
    }
  }

  void write(const std::deque<spdlog::details::log_msg_buffer>& batch, std::uint64_t lost) {
    try {
      for (const auto& line : batch) target->log(line);
      // The lines dropped came after these (they found the queue full), so the count is told
      // where they went missing.
      if (lost > 0) {
        const std::string text =
            fmt::format("{} log lines were dropped: nothing took them while they came", lost);
        spdlog::details::log_msg note(
            batch.empty() ? spdlog::string_view_t{} : batch.back().logger_name, spdlog::level::warn,
            text);
        target->log(note);
      }
      target->flush();
    } catch (...) {
      // A target that fails loses these lines, as a direct write would.
    }
  }
};

QueuedSink::QueuedSink(std::shared_ptr<spdlog::sinks::sink> target, std::size_t capacity)
    : shared_(std::make_shared<Shared>(std::move(target), capacity == 0 ? 1 : capacity)) {
  // The thread owns a share of the queue: a target that never returns keeps it, not us.
  shared_->threaded = engine::start_detached("log writer", [shared = shared_] {
    engine::lower_thread_priority();
    shared->run();
  });
}

QueuedSink::~QueuedSink() {
  drain(kDrainLimit);
  {
    std::lock_guard lock(shared_->mu);
    shared_->stopping = true;
  }
  shared_->wake.notify_one();
}

void QueuedSink::log(const spdlog::details::log_msg& msg) {
  std::unique_lock lock(shared_->mu);
  if (!shared_->threaded) {
    shared_->target->log(msg);
    shared_->target->flush();
    return;
  }
  if (shared_->lines.size() >= shared_->capacity) {
    ++shared_->dropped;
    return;
  }
  shared_->lines.emplace_back(msg);
  lock.unlock();
  shared_->wake.notify_one();
}

// Targets are the thread-safe kind (`_mt`): the format may change while the thread writes.
void QueuedSink::set_pattern(const std::string& pattern) {
  shared_->target->set_pattern(pattern);
}

void QueuedSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  shared_->target->set_formatter(std::move(formatter));
}

bool QueuedSink::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mu);
  if (!shared_->threaded) return true;
  return shared_->idle.wait_for(lock, limit, [&] {
    return shared_->lines.empty() && shared_->dropped == 0 && !shared_->writing;
  });
}

}  // namespace pavora::shell
