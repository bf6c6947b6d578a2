#include "engine/terminal_input.hpp"

#include <cerrno>
#include <cstring>

#include "engine/threads.hpp"
#include "engine/timing.hpp"

namespace pavora::engine {
namespace {

std::string write_error() {
  return std::string("write failed: ") + std::strerror(errno);
}

}  // namespace

std::shared_ptr<TerminalInput> TerminalInput::create(pty::Writer writer) {
  return std::make_shared<TerminalInput>(std::move(writer));
}

std::optional<std::string> TerminalInput::submit(std::string_view data) {
  std::lock_guard lock(mu_);
  if (closed_) return "terminal closed";
  if (failure_) return failure_;
  const auto now = std::chrono::steady_clock::now();
  if (queued() > 0) {
    if (now - last_progress_ >= kInputStall) return "input not taken for 2 s";
    if (data.size() > kInputQueueCap - queued()) return "input queue full";
    queue_.append(data);
    return std::nullopt;
  }
  if (data.size() > kInputQueueCap) return "input queue full";
  long n = writer_.write_some(data);
  if (n < 0) {
    failure_ = write_error();
    return failure_;
  }
  data.remove_prefix(static_cast<std::size_t>(n));
  if (data.empty()) return std::nullopt;
  // The terminal's buffer is full: the rest goes to the writer thread, timed from now.
  queue_.assign(data);
  sent_ = 0;
  last_progress_ = now;
  if (!pumping_) {
    pumping_ = start_detached("terminal input", [self = shared_from_this()] { self->pump(); });
    if (!pumping_) {
      queue_.clear();
      return "cannot start the input writer";
    }
  }
  return std::nullopt;
}

void TerminalInput::pump() {
  std::unique_lock lock(mu_);
  while (!closed_ && !failure_ && queued() > 0) {
    long n = writer_.write_some(std::string_view(queue_).substr(sent_));
    if (n < 0) {
      failure_ = write_error();
      break;
    }
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      last_progress_ = std::chrono::steady_clock::now();
      // Keep the queue from growing at the front while a long paste drains.
      if (sent_ >= 64 * 1024 && sent_ * 2 >= queue_.size()) {
        queue_.erase(0, sent_);
        sent_ = 0;
      }
      continue;
    }
    // Full: wait for room without the lock, so submit and close stay instant.
    lock.unlock();
    writer_.wait_writable(static_cast<int>(kInputRetry.count()));
    lock.lock();
  }
  queue_.clear();
  sent_ = 0;
  pumping_ = false;
  changed_.notify_all();
}

bool TerminalInput::drain(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The writer thread notifies when it ends, which is when the queue is empty, closed or failed.
  return changed_.wait_for(lock, timeout, [&] { return closed_ || failure_ || queued() == 0; }) &&
         !closed_ && !failure_;
}

std::size_t TerminalInput::pending() const {
  std::lock_guard lock(mu_);
  return queued();
}

void TerminalInput::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  queue_.clear();
  sent_ = 0;
  changed_.notify_all();
}

}  // namespace pavora::engine
