/*
 * Feeds bytes to a terminal from a queue of chunks without making the submitter wait for room.
 * With the queue empty, a submitter writes directly, and a writer thread starts only for what the
 * terminal did not take. While anything is queued that thread alone writes, which keeps the order.
 * mu_ guards the queue and its flags; the private helpers expect it held, except pump, which locks
 * it itself. A failed write or a close is final.
 */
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

std::optional<std::string> TerminalInput::refusal(std::size_t size,
                                                  std::chrono::steady_clock::time_point now) {
  if (closed_) return "terminal closed";
  if (failure_) return failure_;
  // A pause is the sender's own wait, not the program refusing its input.
  if (queued_ > 0 && now >= paused_until_ && now - last_progress_ >= kInputStall) {
    return "input not taken for 2 s";
  }
  // Subtracting keeps a huge size from overflowing a sum; queued_ never exceeds the cap. With
  // 1,048,000 bytes queued, 576 more fit and 577 do not.
  if (size > kInputQueueCap - queued_) return "input queue full";
  return std::nullopt;
}

bool TerminalInput::write_ready(std::chrono::steady_clock::time_point now) {
  while (!queue_.empty()) {
    Chunk& head = queue_.front();
    if (head.pause.count() > 0) {
      // Everything before the head is in: its pause starts now.
      paused_until_ = now + head.pause;
      // The stall clock restarts at the pause's end: for a 300 ms gap begun at 1000 ms, refusal
      // can start at 3300 ms, not 3000.
      last_progress_ = paused_until_;
      head.pause = std::chrono::milliseconds(0);
    }
    if (now < paused_until_) return true;
    long n = writer_.write_some(std::string_view(head.bytes).substr(head.sent));
    if (n < 0) {
      failure_ = write_error();
      queue_.clear();
      queued_ = 0;
      return false;
    }
    if (n == 0) return true;
    head.sent += static_cast<std::size_t>(n);
    queued_ -= static_cast<std::size_t>(n);
    last_progress_ = now;
    if (head.sent < head.bytes.size()) return true;
    queue_.pop_front();
  }
  return true;
}

std::optional<std::string> TerminalInput::start_pump() {
  if (queue_.empty() || pumping_) return std::nullopt;
  // The captured pointer keeps this object alive until the thread ends, even if every other holder
  // lets go.
  pumping_ = start_detached("terminal input", [self = shared_from_this()] { self->pump(); });
  if (!pumping_) {
    queue_.clear();
    queued_ = 0;
    return "cannot start the input writer";
  }
  return std::nullopt;
}

std::optional<std::string> TerminalInput::submit(std::string_view data) {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (auto refused = refusal(data.size(), now)) return refused;
  if (data.empty()) return std::nullopt;
  const bool was_idle = queue_.empty();
  if (!was_idle && !queue_.back().sealed && queue_.back().sent == 0) {
    queue_.back().bytes.append(data);
  } else {
    queue_.push_back(Chunk{std::string(data)});
  }
  queued_ += data.size();
  if (was_idle) {
    last_progress_ = now;
    if (!write_ready(now)) return failure_;
  }
  return start_pump();
}

std::optional<std::string> TerminalInput::submit_then(std::string_view first,
                                                      std::chrono::milliseconds gap,
                                                      std::string_view second) {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (auto refused = refusal(first.size() + second.size(), now)) return refused;
  const bool was_idle = queue_.empty();
  queue_.push_back(Chunk{std::string(first), 0, std::chrono::milliseconds(0), true});
  // The gap sits on the second chunk, so write_ready starts timing it only once the first is fully
  // written.
  queue_.push_back(Chunk{std::string(second), 0, gap, true});
  queued_ += first.size() + second.size();
  if (was_idle) {
    last_progress_ = now;
    if (!write_ready(now)) return failure_;
  }
  return start_pump();
}

void TerminalInput::pump() {
  std::unique_lock lock(mu_);
  while (!closed_ && !failure_ && !queue_.empty()) {
    const auto now = std::chrono::steady_clock::now();
    const std::size_t before = queued_;
    if (!write_ready(now)) break;
    // Bytes went in, so try again at once; a pause begun in the same call is caught on the next
    // round.
    if (queue_.empty() || queued_ < before) continue;
    if (now < paused_until_) {
      // A pause: wait it out, woken early only by close.
      changed_.wait_until(lock, paused_until_);
      continue;
    }
    // Full: wait for room without the lock, so submit and close stay instant.
    lock.unlock();
    // Using writer_ unlocked does not clash with submitters: queued bytes keep them from writing
    // directly, and after close they are refused.
    writer_.wait_writable(static_cast<int>(kInputRetry.count()));
    lock.lock();
  }
  queue_.clear();
  queued_ = 0;
  // Reset under the same lock as the loop's last check, so a later submit starts a new thread
  // instead of relying on this one.
  pumping_ = false;
  changed_.notify_all();
}

bool TerminalInput::drain(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The writer thread notifies when it ends, which is when the queue is empty, closed or failed.
  return changed_.wait_for(lock, timeout, [&] { return closed_ || failure_ || queue_.empty(); }) &&
         !closed_ && !failure_;
}

std::size_t TerminalInput::pending() const {
  std::lock_guard lock(mu_);
  return queued_;
}

void TerminalInput::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  queue_.clear();
  queued_ = 0;
  // Wakes a pump in a pause and any drain caller; a pump waiting for room sees closed_ after its
  // retry wait.
  changed_.notify_all();
}

}  // namespace pavora::engine
