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

// Compact, keys in the order x, y, width, height, maximized, no trailing newline.
std::string serialise_window_state(const WindowState& state);

// Reads and parses <data_dir>/window_state.json; nullopt when missing or unusable.
std::optional<WindowState> read_window_state(const std::filesystem::path& data_dir);

// Creates data_dir with its parents and replaces window_state.json. Failures are ignored: the
// previous file stays.
void write_window_state(const std::filesystem::path& data_dir, const WindowState& state);

}  // namespace pavora::platform
