#pragma once

// JSON that comes from outside the process: request lines, page messages, sessions.json,
// window_state.json and project files. Copying, comparing and serialising a JSON value recurse
// once per nesting level, so a document nested tens of thousands of levels deep (a few hundred
// kilobytes of brackets) would overflow the stack long after parsing. Such text is refused before
// it is parsed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json.hpp"

namespace pavora::engine {

// Deeper than any document this system writes or expects, shallow enough for every recursion.
inline constexpr std::size_t kMaxJsonDepth = 256;

inline constexpr std::string_view kJsonTooDeep = "JSON nested deeper than 256 levels";

// True when no array or object in `text` lies more than `limit` levels deep. Brackets inside
// strings do not count. The text need not be valid JSON: the parser judges that.
bool json_depth_within(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Parses one JSON value from outside text. On failure returns nullopt and, when `error` is
// given, sets it to kJsonTooDeep or "invalid JSON" (never quoting the text, which may hold a
// secret).
std::optional<Json> parse_outside_json(std::string_view text, std::string* error = nullptr);

}  // namespace pavora::engine
