#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/app_handle.hpp"

namespace pavora::platform {

// The one queue between the engine's threads and the window's main loop. Items are encoded
// events (script_json.hpp), delivered in the order they were pushed.
//
// Two ways in:
// - push(): never waits, even past the capacity. Used for events emitted while the caller holds
//   the session-list lock, so the main thread can never wait on a lock held by a thread that
//   in turn waits on the main thread.
// - push_or_wait(): waits while the queue holds `capacity` items or more. Used by output readers
//   (which hold no lock then), so a flood of output slows the program writing it the way a real
//   terminal does, and nothing is dropped.
// The consumer (the main loop) takes batches with take(). `wake` is called from the pushing
// thread, outside the queue's lock, whenever an item lands in an empty queue; it must be
// thread-safe and must not block (on GTK: g_main_context_wakeup).
class EventQueue {
 public:
  EventQueue(std::size_t capacity, std::function<void()> wake);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void push(std::string item);
  // False when the queue was closed: nobody will read the item, which is dropped.
  bool push_or_wait(std::string item);

  // Up to `max` items, oldest first; frees room for waiting producers.
  std::vector<std::string> take(std::size_t max);
  std::size_t size() const;

  // The consumer is gone: waiting producers return at once and later pushes are dropped.
  void close();

 private:
  void pushed_locked(std::unique_lock<std::mutex>& lock, std::string item);

  mutable std::mutex mu_;
  std::condition_variable room_;
  std::deque<std::string> items_;
  const std::size_t capacity_;
  bool closed_ = false;
  std::function<void()> wake_;
};

// The window's AppHandle: events go onto the queue; terminal output waits for room.
class QueueAppHandle final : public engine::AppHandle {
 public:
  explicit QueueAppHandle(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
  void emit(std::string_view event, const Json& payload) override;
  void emit_terminal_data(std::string_view internal_id, std::string_view data) override;

 private:
  std::shared_ptr<EventQueue> queue_;
};

// Events per script evaluation: one event per call tops out near 2,000 calls a second, batches
// of 32 roughly double the throughput.
inline constexpr std::size_t kEventsPerDispatch = 32;
inline constexpr std::size_t kEventQueueCapacity = 128;

}  // namespace pavora::platform
