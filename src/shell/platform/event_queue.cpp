#include "shell/platform/event_queue.hpp"

#include <algorithm>

#include "shell/platform/script_json.hpp"

namespace pavora::platform {

EventQueue::EventQueue(std::size_t capacity, std::function<void()> wake)
    : capacity_(capacity), wake_(std::move(wake)) {}

void EventQueue::pushed_locked(std::unique_lock<std::mutex>& lock, std::string item) {
  bool was_empty = items_.empty();
  items_.push_back(std::move(item));
  lock.unlock();
  if (was_empty && wake_) wake_();
}

void EventQueue::push(std::string item) {
  std::unique_lock lock(mu_);
  if (closed_) return;
  pushed_locked(lock, std::move(item));
}

bool EventQueue::push_or_wait(std::string item) {
  std::unique_lock lock(mu_);
  room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
  if (closed_) return false;
  pushed_locked(lock, std::move(item));
  return true;
}

std::vector<std::string> EventQueue::take(std::size_t max) {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(mu_);
    std::size_t n = std::min(max, items_.size());
    batch.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      batch.push_back(std::move(items_.front()));
      items_.pop_front();
    }
  }
  if (!batch.empty()) room_.notify_all();
  return batch;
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
  }
  room_.notify_all();
}

void QueueAppHandle::emit(std::string_view event, const Json& payload) {
  queue_->push(encode_event(event, payload));
}

void QueueAppHandle::emit_terminal_data(std::string_view internal_id, std::string_view data) {
  queue_->push_or_wait(encode_terminal_data(internal_id, data));
}

}  // namespace pavora::platform
