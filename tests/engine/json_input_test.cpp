/*
 * Checks two guards on outside input: a depth scan that turns away deeply nested JSON, and a file
 * read that takes regular files up to a byte cap. The first test gives each text to both the scan
 * and the parse, so the two must agree on what is too deep. The second lays out a file, a pipe and
 * links in the fixture's scratch folder and then reads each by path.
 */
#include "engine/json_input.hpp"

#include <gtest/gtest.h>

#include "engine/bounded_read.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

namespace fs = std::filesystem;

// `depth` counts repetitions, so an `open` that holds two brackets nests two levels each time; the
// cases halve the limit for it.
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonInput, RefusesTextNestedDeeperThanTheLimitBeforeParsing) {
  struct Case {
    std::string text;
    bool within;
  };
  const std::string deep_in_string = "\"" + nested(5000) + "\"";
  // The escaped quote case has one outer bracket plus kMaxJsonDepth - 1, exactly the limit,
  // provided the three brackets in the string go uncounted. After an escaped backslash the string
  // has ended, so one plus kMaxJsonDepth is one too many.
  for (const auto& [text, within] : std::vector<Case>{
           {nested(kMaxJsonDepth), true},
           {nested(kMaxJsonDepth + 1), false},
           {nested(kMaxJsonDepth / 2, "{\"a\":[", "]}"), true},
           {nested(kMaxJsonDepth / 2 + 1, "{\"a\":[", "]}"), false},
           {deep_in_string, true},                                     // brackets in a string
           {"[\"\\\"[[[\"," + nested(kMaxJsonDepth - 1) + "]", true},  // an escaped quote
           {"[\"\\\\\"" + nested(kMaxJsonDepth) + "]", false},         // an escaped backslash
           {std::string(10000, ']') + nested(kMaxJsonDepth), true},    // stray closers
           {nested(60000), false},
       }) {
    EXPECT_EQ(json_depth_within(text), within) << text.substr(0, 40);
    std::string error;
    auto parsed = parse_outside_json(text, &error);
    if (within) {
      // Within the limit does not mean valid: the text that starts with stray closers passes the
      // scan and fails in the parser.
      EXPECT_TRUE(parsed || error == "invalid JSON") << text.substr(0, 40);
    } else {
      EXPECT_FALSE(parsed);
      EXPECT_EQ(error, kJsonTooDeep);
    }
  }
  std::string error;
  EXPECT_FALSE(parse_outside_json("{\"secret\": ", &error));
  EXPECT_EQ(error, "invalid JSON");  // never quotes the text
}

class BoundedReadTest : public testing::EngineTest {};

TEST_F(BoundedReadTest, ReadsOnlyRegularFilesUpToTheCap) {
  const fs::path file = work_ / "f.json";
  testing::write_text(file, "12345");
  const fs::path fifo = work_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", work_ / "zero");
  fs::create_symlink(file, work_ / "link");

  struct Case {
    fs::path path;
    std::size_t cap;
    ReadStatus status;
  };
  // The cap is inclusive: five bytes pass a cap of 5 and fail a cap of 4.
  for (const auto& [path, cap, status] : std::vector<Case>{
           {file, 5, ReadStatus::Ok},
           {work_ / "link", 5, ReadStatus::Ok},
           {file, 4, ReadStatus::TooLarge},
           {work_ / "zero", 1 << 20, ReadStatus::NotRegular},
           {fifo, 1 << 20, ReadStatus::NotRegular},  // never waits for a writer
           {work_, 1 << 20, ReadStatus::NotRegular},
           {work_ / "missing", 1 << 20, ReadStatus::Missing},
       }) {
    auto r = read_regular_file(path, cap);
    EXPECT_EQ(r.status, status) << path;
    if (status == ReadStatus::Ok) {
      EXPECT_EQ(r.text, "12345");
    }
    if (status == ReadStatus::NotRegular || status == ReadStatus::TooLarge) {
      EXPECT_NE(r.error.find(path.string()), std::string::npos) << r.error;
    }
  }
}

}  // namespace
}  // namespace pavora::engine
