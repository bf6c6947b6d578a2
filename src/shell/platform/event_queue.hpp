#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app_handle.hpp"
#include "shell/platform/script_json.hpp"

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
//   Meanwhile an answer that covers its terminal queues that output ahead of itself.
// - push_answer(): a command's answer, as a function that hands it to the page. It goes ahead
//   of queued terminal output it does not cover, never ahead of any other item
//   (shell/answer_lane.hpp), and never waits: there is one per command.
//
// Output of terminals the page does not show (once the page has said which one it shows, with
// show_terminal()) costs the page's main thread as much as the shown one's, for nothing it can
// see: what costs it is the bytes it takes in, far more than the number of events. It is parked
// apart, joined per terminal, and moved into the queue by release_background() once it has
// waited `interval`, as one event per terminal, while the queue has room and within
// `bytes_per_second` for all background terminals together (a burst of up to `max_parked`):
// the page then takes a bounded stream of a few large events a second, however many terminals
// print. A parked terminal's reader waits while its parked output holds `max_parked` escaped
// bytes, so a flood slows the program writing it, as the page's own pace does for the shown
// terminal, paced by the clock and the queue's room, never by anything the page must answer.
// Nothing is dropped and every terminal's output keeps its order: output parked before a terminal
// is shown goes into the queue at once when it is, ahead of anything it prints later; a
// "terminal-reset" of a terminal and an answer covering it go behind its parked output. The shown
// terminal's output goes ahead of queued output of other terminals (never of any other item), so a
// keystroke's echo does not wait behind background output already released.
//
// The consumer (the main loop) takes batches of events with take(), which stops before the
// first answer, and the answers then at the front with take_answers(). `wake` is called from
// the pushing thread, outside the queue's lock, whenever an item lands in an empty queue or an
// answer is queued; it must be thread-safe and must not block (on GTK: g_main_context_wakeup).
class EventQueue {
 public:
  using Clock = std::chrono::steady_clock;
  struct Pacing {
    std::chrono::milliseconds interval;
    std::size_t max_parked;
    std::size_t bytes_per_second;  // 0: no limit
    // Where parked output's waiting starts; tests give their own.
    std::function<Clock::time_point()> now;
  };

  EventQueue(std::size_t capacity, std::function<void()> wake);
  EventQueue(std::size_t capacity, std::function<void()> wake, std::size_t max_bytes,
             std::size_t max_data);
  EventQueue(std::size_t capacity, std::function<void()> wake, std::size_t max_bytes,
             std::size_t max_data, Pacing pacing);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void push(std::string item);
  // As push(), behind every output of `internal_id` still parked: for an event that ends or
  // replaces what the page holds of that terminal ("terminal-reset").
  void push_after_output_of(std::string item, std::string_view internal_id);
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

  // Up to `max` events, oldest first, none past the first answer, and none once those taken
  // hold `max_bytes` of encoded text (the first is always taken); frees room for waiting
  // producers.
  std::vector<std::string> take(std::size_t max,
                                std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
  // The answers at the front, in order; the events before them must have been taken first.
  std::vector<std::function<void()>> take_answers();
  // Items of any kind, not counting parked output.
  std::size_t size() const;

  // The page shows `internal_id` ("" for none): output of every other terminal is parked from
  // now on, and what is parked of this one joins the queue at once. Until the first call
  // nothing is parked.
  void show_terminal(std::string_view internal_id);
  // Moves parked output due by `now` into the queue, oldest first, while the queue has room.
  // Returns how many events it moved.
  std::size_t release_background(Clock::time_point now);
  // When release_background() next has something to move: nullopt when nothing is parked, or
  // the queue has no room (taking from it makes room).
  std::optional<Clock::time_point> next_release() const;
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

  struct Parked {
    Item item;
    Clock::time_point due;
  };

  void pushed_locked(std::unique_lock<std::mutex>& lock, Item item);
  // Where output of `internal_id` goes in items_: past output of other terminals when it is the
  // shown terminal's, else at the end.
  std::size_t output_slot_locked(std::string_view internal_id) const;
  bool joinable_locked(std::size_t slot, std::string_view internal_id, std::size_t data_size) const;
  bool parked_locked(std::string_view internal_id) const;
  std::vector<Parked>::iterator parked_of_locked(std::string_view internal_id);
  bool parked_room_locked(std::string_view internal_id, std::size_t data_size);
  // Joins, parks or queues one piece of output; true when it went into an empty queue.
  bool insert_output_locked(std::string_view internal_id, EncodedTerminalData&& encoded);
  // Queues the output of readers waiting for room that `covers` names; true when there was any.
  bool take_waiting_output_locked(std::string_view covers);
  // Whether output that `covers` names is held back (parked, or with a reader waiting for room):
  // an answer must then go through the queue, behind it.
  bool covers_held_locked(std::string_view covers) const;
  bool queue_room_locked() const;
  // The budget as it stands at `now`.
  double budget_at_locked(Clock::time_point now) const;
  // Moves the parked output of `internal_id` (every terminal's for kAllOutput) to the end of
  // the queue; true when something moved.
  bool unpark_locked(std::string_view internal_id);

  mutable std::mutex mu_;
  std::condition_variable room_;
  std::deque<Item> items_;
  std::size_t bytes_ = 0;  // encoded size of all queued items
  std::size_t answers_ = 0;
  const std::size_t capacity_;
  const std::size_t max_bytes_;
  const std::size_t max_data_;
  const Pacing pacing_;
  std::vector<Parked> parked_;  // one entry per terminal, oldest first
  // Output of readers waiting for room, one per reader (on its stack), until an answer that
  // covers its terminal takes it.
  struct Waiting {
    std::string_view internal_id;
    EncodedTerminalData* encoded;
    bool taken = false;
  };
  std::vector<Waiting*> waiting_;
  bool pacing_on_ = false;  // the page has said which terminal it shows
  // What background output may still be released: bytes, as of budget_at_; negative after a
  // release larger than what was left.
  double budget_ = 0;
  std::optional<Clock::time_point> budget_at_;
  std::string shown_;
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
// of 32 roughly double the throughput. The page takes a batch in one go, so an answer that
// arrives meanwhile waits for all of it; and past a few hundred KiB the web view's cost per
// byte climbs (JSON.parse of 1 MiB took 24 ms where 256 KiB took 2): batches stop at
// kBytesPerDispatch.
inline constexpr std::size_t kEventsPerDispatch = 32;
inline constexpr std::size_t kBytesPerDispatch = std::size_t{256} * 1024;
inline constexpr std::size_t kEventQueueCapacity = 128;
// Joined terminal output per event and encoded bytes queued before output readers wait: large
// enough that a flood costs few script evaluations, small enough that a keystroke's echo queues
// behind well under a second of output.
inline constexpr std::size_t kMaxTerminalDataPerEvent = std::size_t{64} * 1024;
inline constexpr std::size_t kEventQueueMaxBytes = std::size_t{1024} * 1024;
// A terminal the page does not show reaches it a few times a second at most, and all of them
// together at a pace that leaves the page's main thread to the shown one (with 10 terminals
// printing flat out, 8 Mi characters a second of background output kept a keystroke's echo
// 200-450 ms late at p99; 1.5-2 Mi characters 40-60 ms). Nothing is lost by waiting: a switch
// hands the terminal's parked output over at once.
inline constexpr std::chrono::milliseconds kBackgroundOutputInterval{200};
inline constexpr std::size_t kMaxParkedOutput = std::size_t{256} * 1024;
inline constexpr std::size_t kBackgroundBytesPerSecond = std::size_t{3} * 512 * 1024;

}  // namespace pavora::platform
