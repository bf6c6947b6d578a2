// Reading sessions.json: whatever the file holds, reading gives a list or nothing, and a list
// that was read writes back to text that reads as the same list.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/json.hpp"
#include "engine/json_input.hpp"
#include "engine/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto j = pavora::engine::parse_outside_json(text);
  if (!j) return 0;
  auto list = pavora::engine::sessions_from_json(*j);
  if (!list) return 0;
  std::string written =
      pavora::engine::to_json(*list).dump(2, ' ', false, pavora::Json::error_handler_t::strict);
  auto again = pavora::engine::sessions_from_json(pavora::Json::parse(written));
  if (!again || *again != *list) __builtin_trap();
  return 0;
}
