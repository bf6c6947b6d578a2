/*
 * Checks how a window's position, size and maximised flag are stored as JSON and read back.
 * Parsing gives a complete state or none, with no defaults for missing or wrong fields. Writing
 * makes the folder and produces one exact text, which reading turns back into the same state.
 */
#include "shell/platform/window_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pavora::platform {
namespace {

// x and y must fit a signed 32-bit integer, width and height an unsigned one. The extremes pass
// and one beyond is refused, not wrapped or clamped: 2147483647 is a valid y, 2147483648 is no
// valid x. Types are not converted either, so 1 does not count as true. Keys may come in a
// different order, and unknown ones are ignored.
TEST(WindowState, ParsesOnlyCompleteWellTypedRecords) {
  struct Case {
    const char* text;
    bool ok;
  };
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

  auto s = parse_window_state(R"({"x":10,"y":-20,"width":800,"height":600,"maximized":true})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->x, 10);
  EXPECT_EQ(s->y, -20);
  EXPECT_EQ(s->width, 800u);
  EXPECT_EQ(s->height, 600u);
  EXPECT_TRUE(s->maximized);
}

TEST(WindowState, WritesCompactOrderedFileThatReadsBack) {
  auto dir = std::filesystem::path(::testing::TempDir()) / "pavora-window-state" / "nested";
  // Removes what an earlier run may have left. Both folder levels are then absent, so the write
  // has to create them.
  std::filesystem::remove_all(dir.parent_path());
  WindowState state{-5, 30, 1600, 1200, false};
  write_window_state(dir, state);

  std::ifstream in(dir / "window_state.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), R"({"x":-5,"y":30,"width":1600,"height":1200,"maximized":false})");

  auto back = read_window_state(dir);
  ASSERT_TRUE(back);
  // Comparing the serialised text checks the five fields at once.
  EXPECT_EQ(serialise_window_state(*back), text.str());
  EXPECT_FALSE(read_window_state(dir / "missing"));
  std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace pavora::platform
