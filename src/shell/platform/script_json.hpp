#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/json.hpp"

namespace pavora::platform {

// Events travel to the page as script text evaluated in the web view, so everything placed in
// that text is escaped for a JavaScript string literal as well as for JSON: quotes, backslashes,
// control characters and the line separators U+2028 and U+2029, which older script engines take
// for line ends. Bytes that are not valid UTF-8 become U+FFFD.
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

// The body of the function that hands a batch of encoded events, in order, to the page's
// dispatcher, and returns what the dispatcher returns (a promise while the page cannot take
// more).
std::string dispatch_script(const std::vector<std::string>& events);

}  // namespace pavora::platform
