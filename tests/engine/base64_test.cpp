/*
 * Checks the base64 functions against fixed pairs in both directions and with a string of all 256
 * byte values, then checks that decoding returns nullopt for malformed text.
 */
#include "engine/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pavora::engine {
namespace {

TEST(Base64, RoundTripsEveryLengthAndByte) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("caf\xe9.txt", 8), "Y2Fm6S50eHQ="},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

// "Zh==" carries the same first byte as "Zg==" but has a leftover bit set, so accepting it would
// give "f" two spellings. The other rows have wrong or misplaced padding, white space, or the URL
// alphabet's "-" and "_".
TEST(Base64, RefusesAnythingButTheOneSpelling) {
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Z===", "Zm 9v", "Zm9v\n", "Zm-v",
                          "Zm_v", "=Zm9", "Zg==Zm9v"}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace pavora::engine
