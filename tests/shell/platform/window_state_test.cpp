/*
 * Checks how a window's position and size are read from a file, fitted to the current screen and
 * written back. Parsing accepts a record only as a whole, clamping then makes any accepted record
 * usable, and a separate function picks a size where nothing is stored. The last test goes through
 * the file system, writing a state and reading it again, while the others work on values alone.
 */
#include "shell/platform/window_state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pavora::platform {
namespace {

TEST(WindowState, ParsesOnlyCompleteWellTypedRecords) {
  struct Case {
    const char* text;
    bool ok;
  };
  // x and y must fit a signed 32-bit integer, width and height an unsigned one: 4294967295 passes,
  // 4294967296 does not. Key order and unknown keys do not matter, but fractions, numeric strings
  // and 1 in place of true are refused without conversion.
  const Case cases[] = {
      {R"({"x":10,"y":-20,"width":800,"height":600,"maximized":true})", true},
      {R"({"maximized":false,"height":1,"width":2,"y":3,"x":4,"extra":"ignored"})", true},
      {R"({"x":-2147483648,"y":2147483647,"width":4294967295,"height":0,"maximized":false})", true},
      {R"({"x":10,"y":20,"width":800,"height":600})", false},  // maximized missing
      {R"({"x":10,"y":20,"width":800,"maximized":false})", false},
      {R"({"x":2147483648,"y":0,"width":1,"height":1,"maximized":false})", false},
      {R"({"x":0,"y":0,"width":-1,"height":1,"maximized":false})", false},
      {R"({"x":0,"y":0,"width":4294967296,"height":1,"maximized":false})", false},
      {R"({"x":1.5,"y":0,"width":1,"height":1,"maximized":false})", false},
      {R"({"x":"1","y":0,"width":1,"height":1,"maximized":false})", false},
      {R"({"x":0,"y":0,"width":1,"height":1,"maximized":1})", false},
      {R"([0,0,1,1,false])", false},
      {R"({"x":0,"y":0,"width":1,"height":1,"maximized":false)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_window_state(c.text).has_value(), c.ok) << c.text;
  // Nested past the limit: refused before parsing.
  EXPECT_FALSE(parse_window_state(R"({"x":0,"y":0,"width":1,"height":1,"maximized":false,"z":)" +
                                  std::string(60000, '[') + std::string(60000, ']') + "}"));

  // The sign of y must survive, since a window may stand above or left of the origin.
  auto s = parse_window_state(R"({"x":10,"y":-20,"width":800,"height":600,"maximized":true})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->x, 10);
  EXPECT_EQ(s->y, -20);
  EXPECT_EQ(s->width, 800u);
  EXPECT_EQ(s->height, 600u);
  EXPECT_TRUE(s->maximized);
}

TEST(WindowState, RestoredGeometryIsClampedToTheScreen) {
  // The area ends at x = 1920 and y = 27 + 1053 = 1080; the expected positions below follow from
  // these edges.
  const ScreenRect screen{0, 27, 1920, 1053};  // a work area below a top bar
  struct Case {
    WindowState stored;
    // Stored values are divided by this before they are compared with the screen: 1600 at scale 2
    // is 800.
    int scale;
    ScreenRect expected;
  };
  // The size is limited first and the position then follows from it. For a width of 800 the
  // largest x is 1920 - 800 = 1120, and for a height of 600 the largest y is 1080 - 600 = 480. The
  // smallest int is written as -2147483647 - 1 because 2147483648 alone does not fit an int.
  const Case cases[] = {
      {{100, 200, 800, 600, false}, 1, {100, 200, 800, 600}},
      {{200, 400, 1600, 1200, false}, 2, {100, 200, 800, 600}},
      // A width beyond int: the whole screen, never 1 x 1.
      {{0, 0, 4294967295u, 600, false}, 1, {0, 27, 1920, 600}},
      {{0, 0, 0, 0, false}, 1, {0, 27, kMinWindowSide, kMinWindowSide}},
      // Off every edge: brought back so the whole frame is on the screen.
      {{-2147483647 - 1, 2147483647, 800, 600, false}, 1, {0, 480, 800, 600}},
      {{5000, -300, 800, 600, false}, 1, {1120, 27, 800, 600}},
  };
  for (const auto& c : cases) {
    auto r = clamp_to_screen(c.stored, screen, c.scale);
    EXPECT_EQ((std::array{r.x, r.y, r.width, r.height}),
              (std::array{c.expected.x, c.expected.y, c.expected.width, c.expected.height}))
        << serialise_window_state(c.stored);
  }
  // A screen smaller than the minimum size wins.
  auto tiny = clamp_to_screen({0, 0, 800, 600, false}, {0, 0, 150, 100}, 1);
  EXPECT_EQ(tiny.width, 150);
  EXPECT_EQ(tiny.height, 100);
}

TEST(WindowState, DefaultSizeIsLargeWhereTheWorkAreaHoldsIt) {
  struct Case {
    ScreenRect area;
    int width;
    int height;
  };
  // Each side is limited on its own: an area of 1366 x 736 still gives the full width of 1200 but
  // only 736 in height. Below 800 x 600 the result stops shrinking, even for an empty area.
  const Case cases[] = {
      {{0, 27, 1920, 1053}, 1200, 800},
      {{0, 0, 1280, 1024}, 1200, 800},
      // A laptop's work area: as large as it holds.
      {{0, 32, 1366, 736}, 1200, 736},
      {{0, 0, 1024, 600}, 1024, 600},
      // Smaller than the small default: the small default, the window manager fits it.
      {{0, 0, 640, 480}, 800, 600},
      {{0, 0, 0, 0}, 800, 600},
  };
  for (const auto& c : cases) {
    auto r = default_window_size(c.area);
    EXPECT_EQ((std::array{r.width, r.height}), (std::array{c.width, c.height}))
        << c.area.width << "x" << c.area.height;
  }
}

TEST(WindowState, WritesCompactOrderedFileThatReadsBack) {
  auto dir = std::filesystem::path(::testing::TempDir()) / "pavora-window-state" / "nested";
  // Clears what an earlier run may have left. Both folders are then absent, so the write below has
  // to create them.
  std::filesystem::remove_all(dir.parent_path());
  WindowState state{-5, 30, 1600, 1200, false};
  write_window_state(dir, state);

  std::ifstream in(dir / "window_state.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Compares the exact text, so a changed key order, added spaces or a trailing newline fails.
  EXPECT_EQ(text.str(), R"({"x":-5,"y":30,"width":1600,"height":1200,"maximized":false})");

  auto back = read_window_state(dir);
  ASSERT_TRUE(back);
  EXPECT_EQ(serialise_window_state(*back), text.str());
  // A missing folder gives an empty result, not an error.
  EXPECT_FALSE(read_window_state(dir / "missing"));
  std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace pavora::platform
