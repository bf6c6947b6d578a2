#pragma once

// The one way bytes go into a terminal: typed input, cursor-position answers, the status
// request, the run-tab instruction and any message typed into an agent all pass through
// TerminalInput::submit, so they reach the terminal whole and in the order they were submitted.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/pty.hpp"

namespace pavora::engine {

// Input accepted for one terminal but not yet taken by it.
inline constexpr std::size_t kInputQueueCap = std::size_t{1024} * 1024;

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

  // Takes `first` and `second` together, or neither: `second` is written `gap` after the last
  // byte of `first` went in, and nothing submitted later comes between them. For a program that
  // reads bytes arriving together as one paste and needs its submitting key on its own.
  std::optional<std::string> submit_then(std::string_view first, std::chrono::milliseconds gap,
                                         std::string_view second);

  // Waits until everything submitted so far has been written, up to `timeout`. False on
  // timeout, or when the input was closed or failed first. Never call it holding an engine lock.
  bool drain(std::chrono::milliseconds timeout);

  // Bytes accepted and not yet written.
  std::size_t pending() const;

  // The terminal is being stopped: queued input is dropped, later input refused, and the writer
  // thread ends within kInputRetry.
  void close();

 private:
  // Bytes waiting to be written; `pause` is waited out after everything before them is in. A
  // sealed chunk takes no later input, so it reaches the program in a write of its own.
  struct Chunk {
    std::string bytes;
    std::size_t sent = 0;
    std::chrono::milliseconds pause{0};
    bool sealed = false;
  };

  std::optional<std::string> refusal(std::size_t size, std::chrono::steady_clock::time_point now);
  // Writes what the terminal takes now of the queue's head chunks (none while a pause runs).
  // Under mu_. False when the write failed (failure_ set).
  bool write_ready(std::chrono::steady_clock::time_point now);
  std::optional<std::string> start_pump();
  void pump();

  pty::Writer writer_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Chunk> queue_;
  std::size_t queued_ = 0;  // bytes in queue_ still to be written
  std::chrono::steady_clock::time_point last_progress_{};
  std::chrono::steady_clock::time_point paused_until_{};  // the head chunk waits until then
  std::optional<std::string> failure_;  // a write failed: the terminal takes no more input
  bool pumping_ = false;                // a writer thread is running
  bool closed_ = false;
};

}  // namespace pavora::engine
