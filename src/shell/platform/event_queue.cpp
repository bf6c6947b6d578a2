/*
 * Carries page events, terminal output and answer callbacks from the threads that produce them to
 * one consumer, in an order that keeps a terminal's output ahead of an answer covering it. Output
 * of the shown terminal goes straight into items_, while output of background terminals is
 * gathered in parked_ until release_background or a covering push moves it over. Readers without
 * room block on room_ and list themselves in waiting_, so push_answer can still take their output.
 * The consumer alternates take for text and take_answers for callbacks, since each stops where the
 * other's items begin. State is guarded by mu_, and wake_ runs with it released.
 */
#include "shell/platform/event_queue.hpp"

#include <algorithm>

#include "shell/answer_lane.hpp"
#include "shell/platform/script_json.hpp"

namespace pavora::platform {

EventQueue::EventQueue(std::size_t capacity, std::function<void()> wake)
    : EventQueue(capacity, std::move(wake), kEventQueueMaxBytes, kMaxTerminalDataPerEvent) {}

// The clock is part of the pacing, so due times of parked output are read through pacing_.now,
// while release_background gets its time from the caller; both must use the same time base.
EventQueue::EventQueue(std::size_t capacity, std::function<void()> wake, std::size_t max_bytes,
                       std::size_t max_data)
    : EventQueue(capacity, std::move(wake), max_bytes, max_data,
                 Pacing{kBackgroundOutputInterval, kMaxParkedOutput, kBackgroundBytesPerSecond,
                        &Clock::now}) {}

EventQueue::EventQueue(std::size_t capacity, std::function<void()> wake, std::size_t max_bytes,
                       std::size_t max_data, Pacing pacing)
    : capacity_(capacity),
      max_bytes_(max_bytes),
      max_data_(max_data),
      pacing_(std::move(pacing)),
      wake_(std::move(wake)) {}

// Takes over the caller's lock and returns with it released, so callers must not touch guarded
// state afterwards. wake_ is called only if items_ was empty on entry.
void EventQueue::pushed_locked(std::unique_lock<std::mutex>& lock, Item item) {
  bool was_empty = items_.empty();
  bytes_ += item.text.size();
  items_.push_back(std::move(item));
  lock.unlock();
  if (was_empty && wake_) wake_();
}

// Output of the shown terminal goes where an answer covering that terminal would go, which can be
// ahead of other queued items; other output goes to the back.
std::size_t EventQueue::output_slot_locked(std::string_view internal_id) const {
  if (!pacing_on_ || internal_id != shown_) return items_.size();
  return shell::answer_slot(items_, internal_id,
                            [](const Item& i) -> std::string_view { return i.data_id; });
}

// `slot` is an insertion index, so the item to join is the one before it. Sizes are those of the
// encoded data: with max_data_ at 100 and 70 held, 30 more join but 31 start a new item.
bool EventQueue::joinable_locked(std::size_t slot, std::string_view internal_id,
                                 std::size_t data_size) const {
  if (slot == 0) return false;
  const Item& before = items_[slot - 1];
  return !before.data_id.empty() && before.data_id == internal_id &&
         before.data_end - before.data_begin + data_size <= max_data_;
}

// Until the first show_terminal nothing is parked, and output is queued in arrival order.
bool EventQueue::parked_locked(std::string_view internal_id) const {
  return pacing_on_ && internal_id != shown_;
}

std::vector<EventQueue::Parked>::iterator EventQueue::parked_of_locked(
    std::string_view internal_id) {
  return std::find_if(parked_.begin(), parked_.end(),
                      [&](const Parked& p) { return p.item.data_id == internal_id; });
}

// The bound holds for each terminal by itself: with max_parked at 1000 and 900 held, 100 more fit
// and 101 must wait, whatever the others have parked.
bool EventQueue::parked_room_locked(std::string_view internal_id, std::size_t data_size) {
  auto it = parked_of_locked(internal_id);
  // A single chunk larger than the bound is parked alone.
  return it == parked_.end() ||
         it->item.data_end - it->item.data_begin + data_size <= pacing_.max_parked;
}

// The limits are tested before an item is added, so the last one let in may take bytes_ past
// max_bytes_.
bool EventQueue::queue_room_locked() const {
  return bytes_ < max_bytes_ && items_.size() < capacity_;
}

// Moves output that an answer covering `internal_id` may not pass, ignoring due time, budget and
// queue limits, because order matters more here. bytes_ leaves out parked text, so it is added
// now. On true the caller must notify room_ once the lock is released.
bool EventQueue::unpark_locked(std::string_view internal_id) {
  bool moved = false;
  for (auto it = parked_.begin(); it != parked_.end();) {
    if (shell::answer_may_pass(it->item.data_id, internal_id)) {
      ++it;
      continue;
    }
    bytes_ += it->item.text.size();
    items_.push_back(std::move(it->item));
    it = parked_.erase(it);
    moved = true;
  }
  return moved;
}

// Does not wait for room: capacity_ binds only the waiting pushes and the release of parked
// output.
void EventQueue::push(std::string item) {
  std::unique_lock lock(mu_);
  if (closed_) return;
  pushed_locked(lock, Item{std::move(item), {}, 0, 0, {}});
}

void EventQueue::push_after_output_of(std::string item, std::string_view internal_id) {
  std::unique_lock lock(mu_);
  if (closed_) return;
  bool freed = unpark_locked(internal_id);
  pushed_locked(lock, Item{std::move(item), {}, 0, 0, {}});
  if (freed) room_.notify_all();
}

void EventQueue::push_answer(std::function<void()> deliver, std::string_view covers) {
  bool freed = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // What the answer covers must reach the page before it, waiting for room or parked. A
    // waiting reader's output of a background terminal is parked first, then moved with the rest.
    if (!covers.empty()) {
      freed = take_waiting_output_locked(covers);
      // The call stands left of the || so that it runs even when waiting output was already taken.
      freed = unpark_locked(covers) || freed;
    }
    // Looked up only after the covered output has been moved in, since that output decides how far
    // forward the answer may go.
    auto slot = shell::answer_slot(items_, covers,
                                   [](const Item& i) -> std::string_view { return i.data_id; });
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(slot),
                  Item{{}, {}, 0, 0, std::move(deliver)});
    ++answers_;
  }
  if (freed) room_.notify_all();
  // Not tied to an empty queue: the answer may have been placed ahead of items already there.
  if (wake_) wake_();
}

// Waits on the item count alone, not on bytes_. False means the queue was closed and the item
// dropped.
bool EventQueue::push_or_wait(std::string item) {
  std::unique_lock lock(mu_);
  room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
  if (closed_) return false;
  pushed_locked(lock, Item{std::move(item), {}, 0, 0, {}});
  return true;
}

bool EventQueue::push_terminal_data_or_wait(std::string_view internal_id, std::string_view data) {
  // Escaping is the costly part: it happens here, on the reader's thread, outside the lock.
  auto encoded = encode_terminal_data_parts(internal_id, data);
  const std::size_t data_size = encoded.data_end - encoded.data_begin;
  std::unique_lock lock(mu_);
  // Whether the terminal is shown can change while the reader waits: each wake looks again.
  auto room = [&] {
    // Parked output is held to its own bound only, so a full queue does not block a background
    // reader.
    if (parked_locked(internal_id)) return parked_room_locked(internal_id, data_size);
    // A queue full by count still takes output that joins an existing item, as that adds no item;
    // the byte limit applies either way.
    return bytes_ < max_bytes_ &&
           (items_.size() < capacity_ ||
            joinable_locked(output_slot_locked(internal_id), internal_id, data_size));
  };
  if (!closed_ && !room()) {
    // The output is in the terminal's log already: while it waits here, an answer that covers
    // this terminal (a log read, a stop) takes it into the queue ahead of itself, or the page
    // would be answered with a log and then get output that log holds.
    Waiting waiting{internal_id, &encoded};
    // The entry lives on this thread's stack, so it must be erased before returning, under the
    // same lock its users hold.
    waiting_.push_back(&waiting);
    room_.wait(lock, [&] { return closed_ || waiting.taken || room(); });
    std::erase(waiting_, &waiting);
    // Tested before closed_: the encoded text has been moved out by then and must not be inserted
    // again.
    if (waiting.taken) return true;
  }
  if (closed_) return false;
  const bool into_empty = insert_output_locked(internal_id, std::move(encoded));
  lock.unlock();
  if (into_empty && wake_) wake_();
  return true;
}

// Checks no limits; the caller has either waited for room or is passing it on purpose. True only
// when items_ went from empty to non-empty, which is when the caller has to wake the consumer.
bool EventQueue::insert_output_locked(std::string_view internal_id, EncodedTerminalData&& encoded) {
  const std::size_t data_size = encoded.data_end - encoded.data_begin;
  auto join = [&](Item& into) {
    // The new data goes in at data_end, before the text that closes the encoded event. A text of
    // 50 with data at 20 to 45 that takes 10 more becomes 60 long with data at 20 to 55, its last
    // 5 characters unchanged.
    into.text.insert(into.data_end, encoded.text, encoded.data_begin, data_size);
    into.data_end += data_size;
  };
  auto item = [&] {
    return Item{std::move(encoded.text),
                std::string(internal_id),
                encoded.data_begin,
                encoded.data_end,
                {}};
  };
  if (parked_locked(internal_id)) {
    auto it = parked_of_locked(internal_id);
    if (it != parked_.end()) {
      join(it->item);
    } else {
      // The due time is set by the first chunk and not moved by later joins, so steady output
      // cannot put off its own release.
      parked_.push_back(Parked{item(), pacing_.now() + pacing_.interval});
    }
    return false;
  }
  std::size_t slot = output_slot_locked(internal_id);
  if (joinable_locked(slot, internal_id, data_size)) {
    join(items_[slot - 1]);
    bytes_ += data_size;
    return false;
  }
  const bool was_empty = items_.empty();
  Item added = item();
  bytes_ += added.text.size();
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(slot), std::move(added));
  return was_empty;
}

// The pointers stay valid because a reader removes its entry only under mu_. `taken` tells the
// reader its output is placed; the caller must notify room_ for it to notice.
bool EventQueue::take_waiting_output_locked(std::string_view covers) {
  bool taken = false;
  for (Waiting* waiting : waiting_) {
    if (waiting->taken || shell::answer_may_pass(waiting->internal_id, covers)) continue;
    insert_output_locked(waiting->internal_id, std::move(*waiting->encoded));
    waiting->taken = true;
    taken = true;
  }
  return taken;
}

void EventQueue::show_terminal(std::string_view internal_id) {
  bool was_empty = false;
  bool moved = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    pacing_on_ = true;
    shown_ = internal_id;
    // Read before unparking, which would itself make the queue non-empty and hide the need to
    // wake.
    was_empty = items_.empty();
    if (!internal_id.empty()) moved = unpark_locked(internal_id);
  }
  // Notified even when nothing moved: a change of shown_ alone can switch a waiting reader between
  // the queue's limits and the parked bound.
  room_.notify_all();
  if (moved && was_empty && wake_) wake_();
}

// The budget starts at a full burst and refills with time up to that cap. With max_parked 1000 and
// 500 bytes per second, a budget of -200 is 300 after one second and 1000 after ten.
double EventQueue::budget_at_locked(Clock::time_point now) const {
  auto burst = static_cast<double>(pacing_.max_parked);
  if (!budget_at_) return burst;
  std::chrono::duration<double> elapsed = now - *budget_at_;
  return std::min(burst, budget_ + elapsed.count() * static_cast<double>(pacing_.bytes_per_second));
}

// An item needs only a budget above zero, not one covering its size, so large items still go and
// leave a debt: 100 less an item of 400 gives -300, and nothing more is released until that is
// refilled. A rate of 0 means no budget applies. wake_ is not called; the count tells the caller
// what moved.
std::size_t EventQueue::release_background(Clock::time_point now) {
  std::size_t moved = 0;
  {
    std::lock_guard lock(mu_);
    budget_ = budget_at_locked(now);
    budget_at_ = now;
    // parked_ is in the order of first output, which is the order of due times: a terminal
    // released goes to the back, so they take turns.
    while (!parked_.empty() && parked_.front().due <= now && queue_room_locked() &&
           (pacing_.bytes_per_second == 0 || budget_ > 0)) {
      budget_ -= static_cast<double>(parked_.front().item.text.size());
      bytes_ += parked_.front().item.text.size();
      items_.push_back(std::move(parked_.front().item));
      parked_.erase(parked_.begin());
      ++moved;
    }
  }
  if (moved > 0) room_.notify_all();
  return moved;
}

// Nullopt when nothing is parked or the queue has no room, as time alone would then release
// nothing.
std::optional<EventQueue::Clock::time_point> EventQueue::next_release() const {
  std::lock_guard lock(mu_);
  if (parked_.empty() || !queue_room_locked()) return std::nullopt;
  Clock::time_point due = parked_.front().due;
  if (pacing_.bytes_per_second == 0 || !budget_at_ || budget_ > 0) return due;
  // When the budget is back above zero.
  auto refill =
      std::chrono::duration<double>(-budget_ / static_cast<double>(pacing_.bytes_per_second));
  // Rounded up and one tick added because release_background wants a budget strictly above zero. A
  // debt of 300 at 500 bytes per second is funded just after 0.6 seconds.
  auto funded = *budget_at_ + std::chrono::ceil<Clock::duration>(refill) + Clock::duration(1);
  return std::max(due, funded);
}

std::vector<std::string> EventQueue::take(std::size_t max, std::size_t max_bytes) {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(mu_);
    std::size_t n = std::min(max, items_.size());
    batch.reserve(n);
    std::size_t taken = 0;
    // The byte limit is tested before each item and not for the first, so an oversized item still
    // gets through. With a limit of 100 and items of 60, two are taken, 120 in all. An answer at
    // the front ends the batch.
    for (std::size_t i = 0; i < n && !items_.front().answer && (i == 0 || taken < max_bytes); ++i) {
      taken += items_.front().text.size();
      bytes_ -= items_.front().text.size();
      batch.push_back(std::move(items_.front().text));
      items_.pop_front();
    }
  }
  if (!batch.empty()) room_.notify_all();
  return batch;
}

bool EventQueue::answer_goes_first(std::string_view covers) const {
  std::lock_guard lock(mu_);
  return !covers_held_locked(covers) &&
         shell::answer_slot(items_, covers,
                            [](const Item& i) -> std::string_view { return i.data_id; }) == 0;
}

// Output already taken from a reader is skipped here, since it now counts as queued or parked.
bool EventQueue::covers_held_locked(std::string_view covers) const {
  if (covers.empty()) return false;
  auto covered = [&](std::string_view id) { return !shell::answer_may_pass(id, covers); };
  return std::any_of(parked_.begin(), parked_.end(),
                     [&](const Parked& p) { return covered(p.item.data_id); }) ||
         std::any_of(waiting_.begin(), waiting_.end(),
                     [&](const Waiting* w) { return !w->taken && covered(w->internal_id); });
}

// Stops at the first text item, which must be taken before the answers behind it. The callbacks
// are returned rather than run, so none runs under mu_.
std::vector<std::function<void()>> EventQueue::take_answers() {
  std::vector<std::function<void()>> answers;
  std::lock_guard lock(mu_);
  while (!items_.empty() && items_.front().answer) {
    answers.push_back(std::move(items_.front().answer));
    items_.pop_front();
    --answers_;
  }
  return answers;
}

// Counts answers anywhere in the queue, so it can be true while take_answers still returns
// nothing.
bool EventQueue::answer_waiting() const {
  std::lock_guard lock(mu_);
  return answers_ > 0;
}

std::size_t EventQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

// Queued answers are dropped without being called. waiting_ is left alone: each blocked reader
// wakes, removes its own entry and returns.
void EventQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    items_.clear();
    parked_.clear();
    bytes_ = 0;
    answers_ = 0;
  }
  room_.notify_all();
}

void QueueAppHandle::emit(std::string_view event, const Json& payload) {
  // The page empties what it holds of a terminal on its reset: output from before the reset
  // must reach it first.
  if (event == "terminal-reset" && payload.is_object()) {
    auto id = payload.find("internalId");
    if (id != payload.end() && id->is_string()) {
      queue_->push_after_output_of(encode_event(event, payload), id->get_ref<const std::string&>());
      return;
    }
  }
  queue_->push(encode_event(event, payload));
}

// May block the calling thread until there is room; once the queue is closed the output is
// dropped.
void QueueAppHandle::emit_terminal_data(std::string_view internal_id, std::string_view data) {
  queue_->push_terminal_data_or_wait(internal_id, data);
}

}  // namespace pavora::platform
