#pragma once

// The one way bytes go into a terminal: typed input, cursor-position answers, the status
// request, the run-tab instruction and any message typed into an agent all pass through
// TerminalInput::submit, so they reach the terminal whole and in the order they were submitted.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/pty.hpp"

namespace pavora::engine {

// Input accepted for one terminal but not yet taken by it.
inline constexpr std::size_t kInputQueueCap = 1024 * 1024;

// A terminal's input side. Never blocks its callers: what the terminal takes at once is written
// at once; the rest waits in a bounded queue that a writer thread of its own feeds in as the
// program reads. Input is refused (never half taken) once the queue would pass kInputQueueCap,
// or while the queue has not moved for kInputStall: a program that stopped reading or died in
// raw mode costs its own input and nothing else.
//
// Thread-safe. Lock: its own mutex, the innermost lock, held only for non-blocking calls, so
// callers may hold the session list or the terminal table while submitting. Shared: the table
// entry, the output reader and the status poller each hold a reference; the writer thread holds
// one while it runs.
class TerminalInput : public std::enable_shared_from_this<TerminalInput> {
 public:
  static std::shared_ptr<TerminalInput> create(pty::Writer writer);
  explicit TerminalInput(pty::Writer writer) : writer_(std::move(writer)) {}
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;

  // Takes all of `data` for delivery, or none of it and says why ("input not taken for 2 s",
  // "input queue full", "terminal closed", or the failing write's error).
  std::optional<std::string> submit(std::string_view data);

  // Waits until everything submitted so far has been written, up to `timeout`. False on
  // timeout, or when the input was closed or failed first. Never call it holding an engine lock.
  bool drain(std::chrono::milliseconds timeout);

  // Bytes accepted and not yet written.
  std::size_t pending() const;

  // The terminal is being stopped: queued input is dropped, later input refused, and the writer
  // thread ends within kInputRetry.
  void close();

 private:
  void pump();
  std::size_t queued() const { return queue_.size() - sent_; }

  pty::Writer writer_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string queue_;  // queue_[sent_..] is still to be written
  std::size_t sent_ = 0;
  std::chrono::steady_clock::time_point last_progress_{};
  std::optional<std::string> failure_;  // a write failed: the terminal takes no more input
  bool pumping_ = false;                // a writer thread is running
  bool closed_ = false;
};

}  // namespace pavora::engine
