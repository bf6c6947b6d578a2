/*
 * Outside text passes a flat bracket count first and reaches the parser only if its nesting is
 * within the limit, so refusing deep input needs no recursion.
 */
#include "engine/json_input.hpp"

namespace pavora::engine {

bool json_depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // In "a\"[" the escaped quote does not end the string, so the bracket after it stays
      // uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With limit 2, "[[" passes and a third opener fails at once.
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // Unbalanced closers make the text invalid; the parser will say so.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

std::optional<Json> parse_outside_json(std::string_view text, std::string* error) {
  if (!json_depth_within(text)) {
    if (error) *error = kJsonTooDeep;
    return std::nullopt;
  }
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error shows only as a discarded value.
  if (parsed.is_discarded()) {
    if (error) *error = "invalid JSON";
    return std::nullopt;
  }
  return parsed;
}

}  // namespace pavora::engine
