#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pavora::platform {

// The main window's stored geometry (window_state.json): the outer frame in physical pixels.
struct WindowState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
};

inline constexpr const char* kWindowStateFile = "window_state.json";

// All five keys are required with their exact types (integers in range, a boolean); other keys
// are ignored. Anything else yields nullopt, and the window keeps its default geometry.
std::optional<WindowState> parse_window_state(std::string_view text);

// A screen's work area, or a window's frame on it, in logical pixels.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Smallest side a restored window gets: the stored size may be anything a file can hold.
inline constexpr int kMinWindowSide = 200;

// Where and how large the restored window is: the stored geometry (physical pixels) divided by
// the scale factor, its size held between kMinWindowSide and the screen's, its position moved
// so the whole frame lies on the screen. A screen smaller than the minimum wins over it.
ScreenRect clamp_to_screen(const WindowState& stored, const ScreenRect& screen, int scale);

// The size a window without stored geometry opens at: 1200 x 800 where the screen's work area
// holds it, else the work area's size, never below 800 x 600 (the window manager keeps a window
// larger than the screen on it).
inline constexpr int kPreferredWindowWidth = 1200;
inline constexpr int kPreferredWindowHeight = 800;
inline constexpr int kSmallWindowWidth = 800;
inline constexpr int kSmallWindowHeight = 600;
ScreenRect default_window_size(const ScreenRect& work_area);

// Compact, keys in the order x, y, width, height, maximized, no trailing newline.
std::string serialise_window_state(const WindowState& state);

// Reads and parses <data_dir>/window_state.json; nullopt when missing or unusable.
std::optional<WindowState> read_window_state(const std::filesystem::path& data_dir);

// Creates data_dir with its parents and replaces window_state.json. Failures are ignored: the
// previous file stays.
void write_window_state(const std::filesystem::path& data_dir, const WindowState& state);

}  // namespace pavora::platform
