/*
 * Turns the stored text of the main window's geometry into a checked WindowState, fits it to a
 * screen and writes it back. Reading goes from the file's text through parse_window_state, which
 * accepts a whole record or nothing, so later code meets no half-filled state. The geometry
 * functions are pure arithmetic: stored values are physical pixels, results logical ones.
 */
#include "shell/platform/window_state.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "engine/file_io.hpp"
#include "engine/json_input.hpp"

namespace pavora::platform {
namespace {

// nlohmann::json holds a parsed non-negative integer as unsigned and a negative one as signed, so
// each kind gets its own range check before the cast. For x, 3000000000 exceeds the int32 maximum
// and gives nullopt; for width, -1 takes the signed path, falls below 0 and gives nullopt.
template <class Int>
std::optional<Int> integer_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(v);
  }
  auto v = it->get<std::int64_t>();
  if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      v > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
    return std::nullopt;
  }
  return static_cast<Int>(v);
}

}  // namespace

std::optional<WindowState> parse_window_state(std::string_view text) {
  if (!engine::json_depth_within(text)) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // fails the next check.
  auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  auto x = integer_field<std::int32_t>(doc, "x");
  auto y = integer_field<std::int32_t>(doc, "y");
  auto width = integer_field<std::uint32_t>(doc, "width");
  auto height = integer_field<std::uint32_t>(doc, "height");
  auto maximized = doc.find("maximized");
  if (!x || !y || !width || !height || maximized == doc.end() || !maximized->is_boolean()) {
    return std::nullopt;
  }
  return WindowState{*x, *y, *width, *height, maximized->get<bool>()};
}

ScreenRect clamp_to_screen(const WindowState& stored, const ScreenRect& screen, int scale) {
  // 64-bit arithmetic throughout: the stored values span the whole of int32 and uint32.
  const std::int64_t s = std::max(1, scale);
  const std::int64_t sw = std::max(1, screen.width);
  const std::int64_t sh = std::max(1, screen.height);
  // The size is settled before the position: w <= sw keeps the upper bound of the clamp below from
  // falling under its lower one. At scale 2 on a 1440-wide screen at 0, a stored width of 2400
  // becomes 1200, and a stored x of 3000 becomes 1500, then 240.
  const std::int64_t w =
      std::min<std::int64_t>(std::max<std::int64_t>(stored.width / s, kMinWindowSide), sw);
  const std::int64_t h =
      std::min<std::int64_t>(std::max<std::int64_t>(stored.height / s, kMinWindowSide), sh);
  // The whole window on the screen: an edge beyond it is brought back inside.
  const std::int64_t x = std::clamp<std::int64_t>(stored.x / s, screen.x, screen.x + sw - w);
  const std::int64_t y = std::clamp<std::int64_t>(stored.y / s, screen.y, screen.y + sh - h);
  return ScreenRect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                    static_cast<int>(h)};
}

// x and y stay 0 whatever the work area's origin; a 1366 x 768 area gives 1200 x 768.
ScreenRect default_window_size(const ScreenRect& work_area) {
  return ScreenRect{0, 0, std::clamp(work_area.width, kSmallWindowWidth, kPreferredWindowWidth),
                    std::clamp(work_area.height, kSmallWindowHeight, kPreferredWindowHeight)};
}

std::string serialise_window_state(const WindowState& s) {
  std::ostringstream out;
  out << "{\"x\":" << s.x << ",\"y\":" << s.y << ",\"width\":" << s.width
      << ",\"height\":" << s.height << ",\"maximized\":" << (s.maximized ? "true" : "false") << '}';
  return out.str();
}

std::optional<WindowState> read_window_state(const std::filesystem::path& data_dir) {
  auto text = engine::read_file(data_dir / kWindowStateFile);
  if (!text) return std::nullopt;
  return parse_window_state(*text);
}

void write_window_state(const std::filesystem::path& data_dir, const WindowState& state) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  // A crash mid-write keeps the previous geometry rather than leaving a torn file.
  engine::write_file_atomic(data_dir / kWindowStateFile, serialise_window_state(state));
}

}  // namespace pavora::platform
