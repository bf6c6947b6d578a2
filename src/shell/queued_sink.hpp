#pragma once

// A log sink that hands its lines to a thread of its own, for a target that can stall the
// thread that logs: a console is a pipe or a terminal someone else reads, and a write into it
// wakes that reader (on a small machine it then takes the logging thread's core) or, once the
// reader stops reading, never returns. Logging never waits here: the lines wait in a bounded
// queue, in order, and when the target takes none for so long that the queue is full, newer
// lines are dropped and counted, and a line saying how many went comes before the next one
// written.

#include <spdlog/sinks/sink.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace pavora::shell {

class QueuedSink final : public spdlog::sinks::sink {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;

  // Starts the writing thread. Without one (the system refused a thread) lines go straight to
  // `target`, as they would without the queue.
  explicit QueuedSink(std::shared_ptr<spdlog::sinks::sink> target,
                      std::size_t capacity = kDefaultCapacity);
  // Waits at most kDrainLimit for what is queued; a target that takes nothing keeps the rest.
  ~QueuedSink() override;

  QueuedSink(const QueuedSink&) = delete;
  QueuedSink& operator=(const QueuedSink&) = delete;

  void log(const spdlog::details::log_msg& msg) override;
  // The thread flushes the target whenever the queue runs empty: nothing to do here.
  void flush() override {}
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

  // Whether everything logged so far reached the target within `limit`.
  bool drain(std::chrono::milliseconds limit);

  static constexpr std::chrono::milliseconds kDrainLimit{1000};

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace pavora::shell
