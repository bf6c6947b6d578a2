#pragma once

// Helpers of the event queue's tests: events as the page receives them, and emptying a queue as
// the window's pump does.

#include <string>
#include <string_view>
#include <vector>

#include "shell/platform/event_queue.hpp"
#include "shell/platform/script_json.hpp"

namespace pavora::platform {

inline std::string data_event(std::string_view id, std::string_view data) {
  return encode_terminal_data(id, data);
}

inline std::string reset_event(std::string_view id) {
  return encode_event("terminal-reset", Json{{"internalId", id}});
}

// Empties an event queue as the window's pump hands it to the page: the answers due, then a
// batch of events, until neither is left. Answers note themselves in `seen` when they run, so
// `seen` ends up in the page's order.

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
