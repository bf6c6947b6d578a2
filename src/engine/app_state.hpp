#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/pty.hpp"
#include "engine/session.hpp"
#include "engine/session_status.hpp"
#include "engine/terminal_input.hpp"
#include "engine/usage_table.hpp"

namespace pavora::engine {

// A value behind its own mutex, shared by reference count.
template <class T>
struct Guarded {
  explicit Guarded(T v) : value(std::move(v)) {}
  std::mutex mu;
  T value;
};

// One live pseudo-terminal. The map holds one reference to each handle; output readers and
// pollers hold further references to `writer`, so removing the entry does not close a writer
// a thread still uses. Every byte into the terminal goes through `writer` (which has its own
// lock and never blocks).
struct PtyEntry {
  std::shared_ptr<Guarded<pty::Master>> master;
  std::shared_ptr<TerminalInput> writer;
  std::shared_ptr<Guarded<pty::Child>> child;
  // Cleared by kill_session_pty. The output reader logs and emits only while it is set, so a
  // stopped terminal's last output neither recreates a deleted log nor mixes with the output
  // of a new process started under the same id.
  std::shared_ptr<Guarded<bool>> output_open;
  std::uint16_t cols = 80;  // the size it was opened with; resizing does not change these
  std::uint16_t rows = 24;
};

// The backend's shared state. Lock order everywhere: sessions_mu, then ptys_mu, then an
// entry's own mutexes (master, writer, child). Nothing takes sessions_mu while holding ptys_mu.
struct AppState {
  std::mutex sessions_mu;
  std::vector<Session> sessions;  // creation order

  std::mutex ptys_mu;
  std::map<std::string, PtyEntry, std::less<>> ptys;  // session and task ids

  SessionStatusTable statuses;  // its own leaf lock
  UsageTable usage;             // its own leaf lock
};

}  // namespace pavora::engine
