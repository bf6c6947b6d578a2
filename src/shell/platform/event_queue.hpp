#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app_handle.hpp"

namespace pavora::platform {

// The one queue between the engine's threads and the window's main loop. Items are encoded
// events (script_json.hpp), delivered in the order they were pushed.
//
// Three ways in:
// - push(): never waits, even past the capacity. Used for events emitted while the caller holds
//   the session-list lock, so the main thread can never wait on a lock held by a thread that
//   in turn waits on the main thread.
// - push_or_wait(): waits while the queue holds `capacity` items or more. Used by output readers
//   (which hold no lock then), so a flood of output slows the program writing it the way a real
//   terminal does, and nothing is dropped.
// - push_terminal_data_or_wait(): terminal output, joined to the newest queued item when that is
//   output of the same terminal still waiting to be taken, so a flood reaches the page in fewer,
//   larger events. Joining never crosses another event (a "terminal-reset" of the same id in
//   between keeps both sides apart), keeps every terminal's bytes in their order, and stops once
//   a joined payload holds `max_data` escaped bytes (one chunk larger than that goes alone).
//   It waits while the queue holds `max_bytes` of encoded events or more, or while it is full
//   and the output cannot be joined, so the page's backlog stays small whichever way it grows.
// - push_answer(): a command's answer, as a function that hands it to the page. It goes ahead
//   of queued terminal output it does not cover, never ahead of any other item
//   (shell/answer_lane.hpp), and never waits: there is one per command.
// The consumer (the main loop) takes batches of events with take(), which stops before the
// first answer, and the answers then at the front with take_answers(). `wake` is called from
// the pushing thread, outside the queue's lock, whenever an item lands in an empty queue or an
// answer is queued; it must be thread-safe and must not block (on GTK: g_main_context_wakeup).
class EventQueue {
 public:
  EventQueue(std::size_t capacity, std::function<void()> wake);
  EventQueue(std::size_t capacity, std::function<void()> wake, std::size_t max_bytes,
             std::size_t max_data);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void push(std::string item);
  // False when the queue was closed: nobody will read the item, which is dropped.
  bool push_or_wait(std::string item);
  // As push_or_wait; `data` is valid UTF-8 (as the output readers decode it), so joined escaped
  // text reads exactly as the escaped joined text would.
  bool push_terminal_data_or_wait(std::string_view internal_id, std::string_view data);
  // `covers` as shell::answer_covers() tells.
  void push_answer(std::function<void()> deliver, std::string_view covers);
  // True when an answer pushed now would be first in the queue: the consumer may hand it over
  // at once instead.
  bool answer_goes_first(std::string_view covers) const;

  // Up to `max` events, oldest first, none past the first answer; frees room for waiting
  // producers.
  std::vector<std::string> take(std::size_t max);
  // The answers at the front, in order; the events before them must have been taken first.
  std::vector<std::function<void()>> take_answers();
  // Items of any kind.
  std::size_t size() const;
  // An answer is queued: the consumer should hand over what is before it without delay.
  bool answer_waiting() const;

  // The consumer is gone: waiting producers return at once and later pushes are dropped.
  void close();

 private:
  struct Item {
    std::string text;
    // Set for terminal output: whose it is and where its escaped data ends (see
    // encode_terminal_data_parts); empty otherwise.
    std::string data_id;
    std::size_t data_begin = 0;
    std::size_t data_end = 0;
    std::function<void()> answer;  // set for answers, which have no text
  };

  void pushed_locked(std::unique_lock<std::mutex>& lock, Item item);
  bool joinable_locked(std::string_view internal_id, std::size_t data_size) const;

  mutable std::mutex mu_;
  std::condition_variable room_;
  std::deque<Item> items_;
  std::size_t bytes_ = 0;  // encoded size of all queued items
  std::size_t answers_ = 0;
  const std::size_t capacity_;
  const std::size_t max_bytes_;
  const std::size_t max_data_;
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
// Joined terminal output per event and encoded bytes queued before output readers wait: large
// enough that a flood costs few script evaluations, small enough that a keystroke's echo queues
// behind well under a second of output.
inline constexpr std::size_t kMaxTerminalDataPerEvent = std::size_t{64} * 1024;
inline constexpr std::size_t kEventQueueMaxBytes = std::size_t{1024} * 1024;

}  // namespace pavora::platform
