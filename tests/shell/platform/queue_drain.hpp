#pragma once

// Empties an event queue as the window's pump hands it to the page: the answers due, then a
// batch of events, until neither is left. Answers note themselves in `seen` when they run, so
// `seen` ends up in the page's order.

#include <string>
#include <vector>

#include "shell/platform/event_queue.hpp"

namespace pavora::platform {

inline void drain_like_the_pump(EventQueue& queue, std::vector<std::string>& seen) {
  for (;;) {
    auto answers = queue.take_answers();
    for (auto& a : answers) a();
    auto events = queue.take(kEventsPerDispatch);
    if (answers.empty() && events.empty()) break;
    seen.insert(seen.end(), events.begin(), events.end());
  }
}

}  // namespace pavora::platform
