#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/json.hpp"

namespace pavora::platform {

// Events travel to the page as JSON text, escaped so that it also reads as a JavaScript string
// literal wherever it is placed in script text: quotes, backslashes, control characters and the
// line separators U+2028 and U+2029, which older script engines take for line ends. Bytes that
// are not valid UTF-8 become U+FFFD.
void append_script_string(std::string& out, std::string_view text);

// One event as the page receives it: ["<event>",<payload>].
std::string encode_event(std::string_view event, const Json& payload);

// A "terminal-data" event, {"data":...,"internalId":...}, without building a JSON tree: this is
// the path every byte of terminal output takes.
std::string encode_terminal_data(std::string_view internal_id, std::string_view data);

// The same event with the place of its escaped output: text[data_begin, data_end) is the data
// string without its quotes, so later output of the same terminal can be spliced in at data_end.
struct EncodedTerminalData {
  std::string text;
  std::size_t data_begin = 0;
  std::size_t data_end = 0;
};
EncodedTerminalData encode_terminal_data_parts(std::string_view internal_id, std::string_view data);

// A batch of encoded events reaches the page as data, not as script: the body below is the same
// for every batch, and the batch is its argument `events`, the JSON text dispatch_json() makes.
// Script text would have the web view parse every batch as a program, and its string literals
// with it, at several times the cost of JSON.parse. The body hands the events, in order, to the
// page's dispatcher and returns what that returns (a promise while the page cannot take more).
inline constexpr const char* kDispatchArgument = "events";
inline constexpr std::string_view kDispatchBody =
    "return window.__PAVORA__&&window.__PAVORA__.__dispatch(JSON.parse(events));";
std::string dispatch_json(const std::vector<std::string>& events);

}  // namespace pavora::platform
