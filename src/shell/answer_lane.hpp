#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pavora::shell {

// A command's answer need not wait behind terminal output that is still on its way out: the
// transports (the stdio line queue, the window's event queue) let it go ahead, with one rule
// kept here so both keep the same order.
//
// An answer goes ahead of queued terminal output only, and of that only what it does not cover:
// - Every other queued item stays ahead of it: events a command sent before answering
//   ("sessions-updated", "terminal-reset", "session-status") still arrive first, and answers
//   keep their order among themselves.
// - Output skipped over keeps its own order: the answer is inserted once, in one place, so no
//   two output items change places.
// - An answer that reflects a terminal's output up to now, or ends that terminal (a log read, a
//   stop), covers it: it stays behind that terminal's queued output, so a log is never followed
//   by output it already holds and a stopped terminal's last output is not left trailing.
//   kAllOutput covers every terminal.
inline constexpr std::string_view kAllOutput = "*";

// True when an answer covering `covers` may go ahead of a queued item that is output of
// `output_of` (empty: the item is not terminal output).
inline bool answer_may_pass(std::string_view output_of, std::string_view covers) {
  return !output_of.empty() && covers != kAllOutput && output_of != covers;
}

// Where the answer goes in `items` (oldest first, indexable): after the newest item it may not
// pass. `output_of(item)` names the terminal an item is output of, or is empty.
template <typename Items, typename OutputOf>
std::size_t answer_slot(const Items& items, std::string_view covers, OutputOf output_of) {
  std::size_t slot = items.size();
  while (slot > 0 && answer_may_pass(output_of(items[slot - 1]), covers)) --slot;
  return slot;
}

}  // namespace pavora::shell
