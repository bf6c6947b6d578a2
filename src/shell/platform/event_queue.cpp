#include "shell/platform/event_queue.hpp"

#include <algorithm>

#include "shell/answer_lane.hpp"
#include "shell/platform/script_json.hpp"

namespace pavora::platform {

EventQueue::EventQueue(std::size_t capacity, std::function<void()> wake)
    : EventQueue(capacity, std::move(wake), kEventQueueMaxBytes, kMaxTerminalDataPerEvent) {}

EventQueue::EventQueue(std::size_t capacity, std::function<void()> wake, std::size_t max_bytes,
                       std::size_t max_data)
    : capacity_(capacity), max_bytes_(max_bytes), max_data_(max_data), wake_(std::move(wake)) {}

void EventQueue::pushed_locked(std::unique_lock<std::mutex>& lock, Item item) {
  bool was_empty = items_.empty();
  bytes_ += item.text.size();
  items_.push_back(std::move(item));
  lock.unlock();
  if (was_empty && wake_) wake_();
}

bool EventQueue::joinable_locked(std::string_view internal_id, std::size_t data_size) const {
  if (items_.empty()) return false;
  const Item& last = items_.back();
  return !last.data_id.empty() && last.data_id == internal_id &&
         last.data_end - last.data_begin + data_size <= max_data_;
}

void EventQueue::push(std::string item) {
  std::unique_lock lock(mu_);
  if (closed_) return;
  pushed_locked(lock, Item{std::move(item), {}, 0, 0, {}});
}

void EventQueue::push_answer(std::function<void()> deliver, std::string_view covers) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    auto slot = shell::answer_slot(items_, covers,
                                   [](const Item& i) -> std::string_view { return i.data_id; });
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(slot),
                  Item{{}, {}, 0, 0, std::move(deliver)});
    ++answers_;
  }
  if (wake_) wake_();
}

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
  std::size_t data_size = encoded.data_end - encoded.data_begin;
  std::unique_lock lock(mu_);
  room_.wait(lock, [&] {
    return closed_ || (bytes_ < max_bytes_ &&
                       (items_.size() < capacity_ || joinable_locked(internal_id, data_size)));
  });
  if (closed_) return false;
  if (joinable_locked(internal_id, data_size)) {
    Item& last = items_.back();
    last.text.insert(last.data_end, encoded.text, encoded.data_begin, data_size);
    last.data_end += data_size;
    bytes_ += data_size;
    return true;
  }
  pushed_locked(lock, Item{std::move(encoded.text),
                           std::string(internal_id),
                           encoded.data_begin,
                           encoded.data_end,
                           {}});
  return true;
}

std::vector<std::string> EventQueue::take(std::size_t max) {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(mu_);
    std::size_t n = std::min(max, items_.size());
    batch.reserve(n);
    for (std::size_t i = 0; i < n && !items_.front().answer; ++i) {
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
  return shell::answer_slot(items_, covers,
                            [](const Item& i) -> std::string_view { return i.data_id; }) == 0;
}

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

bool EventQueue::answer_waiting() const {
  std::lock_guard lock(mu_);
  return answers_ > 0;
}

std::size_t EventQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

void EventQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    items_.clear();
    bytes_ = 0;
    answers_ = 0;
  }
  room_.notify_all();
}

void QueueAppHandle::emit(std::string_view event, const Json& payload) {
  queue_->push(encode_event(event, payload));
}

void QueueAppHandle::emit_terminal_data(std::string_view internal_id, std::string_view data) {
  queue_->push_terminal_data_or_wait(internal_id, data);
}

}  // namespace pavora::platform
