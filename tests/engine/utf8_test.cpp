/*
 * Checks how UTF-8 is decoded when it comes in pieces and when it is complete. Utf8Stream appends
 * finished characters to the output, holds back a character that may still be completed by the
 * next piece, and puts U+FFFD in place of bytes it cannot use; finish ends the input and replaces
 * what is still held. decode_utf8_lossy has to agree with a stream that gets the same bytes in one
 * piece, so one table serves both. The validity and length functions follow the same rules for
 * malformed bytes.
 */
#include "engine/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pavora::engine {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

// One character each of two, three and four bytes. The cut runs from 1 to one less than the size,
// so both pieces hold at least one byte.
TEST(Utf8Stream, CharacterSplitAtEveryPointArrivesWhole) {
  const std::vector<std::string> chars = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (const auto& ch : chars) {
    const std::string input = "a" + ch + "b";
    for (std::size_t cut = 1; cut < input.size(); ++cut) {
      Utf8Stream s;
      std::string first, second;
      s.decode(input.substr(0, cut), first);
      s.decode(input.substr(cut), second);
      EXPECT_EQ(first + second, input) << "cut at " << cut;
      EXPECT_EQ(s.pending(), 0u);
    }
  }
}

TEST(Utf8Stream, FourByteCharacterFedOneByteAtATime) {
  Utf8Stream s;
  std::string out;
  // decode appends to its output, so the result can be gathered over several calls.
  for (char c : std::string("\xF0\x9F\x98\x80")) {
    s.decode(std::string_view(&c, 1), out);
  }
  EXPECT_EQ(out, "\xF0\x9F\x98\x80");
}

// A valid beginning that is cut short costs one replacement for the whole prefix: E2 82 before "x"
// gives one. Bytes that cannot form such a beginning cost one each: in ED A0 80 the second byte
// may not follow ED, so the three bytes give three.
TEST(Utf8Stream, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // "a\xFF" and "b" are separate literals because a hex escape takes in the hex digits after it,
  // and b is one.
  const std::vector<Case> cases = {
      {"ok", "ok"},
      {"\x80", kFffd},  // lone continuation
      {"a\xFF"
       "b",
       "a" + kFffd + "b"},                                  // never valid
      {"\xC0\xAF", kFffd + kFffd},                          // overlong lead
      {"\xE0\x80\x80", kFffd + kFffd + kFffd},              // overlong three-byte form
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // past U+10FFFF
      {"\xE2\x82"
       "x",
       kFffd + "x"},  // cut short: one for the prefix
      {"\xF0\x9F\x98"
       "A",
       kFffd + "A"},
      {"abcdefgh\xC3\xA9ijklmnop", "abcdefgh\xC3\xA9ijklmnop"},
  };
  for (const auto& c : cases) {
    Utf8Stream s;
    std::string out;
    s.decode(c.input, out);
    s.finish(out);
    EXPECT_EQ(out, c.expected) << "input of " << c.input.size() << " bytes";
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected);
  }
}

// At most three bytes are held, the longest unfinished part of a four-byte character. Bytes with
// no valid continuation are replaced at once, since waiting would delay output that can no longer
// change.
TEST(Utf8Stream, HoldsBackOnlyPrefixesThatCanStillComplete) {
  struct Case {
    std::string input;
    std::size_t held;
  };
  const std::vector<Case> cases = {
      {"a\xC3", 1},     {"a\xE2\x82", 2},     {"a\xF0\x9F\x98", 3},
      {"a\xE0\x80", 0},  // E0 80 can never complete
      {"a\xF5", 0},     {"a\x80\x80\x80", 0}, {"a\xC3\xA9", 0},
  };
  for (const auto& c : cases) {
    Utf8Stream s;
    std::string out;
    s.decode(c.input, out);
    EXPECT_EQ(s.pending(), c.held) << c.input.size();
  }
}

TEST(Utf8Stream, UnfinishedCharacterAtTheEndShowsAsReplacement) {
  Utf8Stream s;
  std::string out;
  s.decode("x\xF0\x9F", out);
  EXPECT_EQ(out, "x");
  // finish tells whether it had to write something. It also empties the held bytes, so the second
  // call adds nothing and returns false.
  EXPECT_TRUE(s.finish(out));
  EXPECT_EQ(out, "x" + kFffd);
  EXPECT_FALSE(s.finish(out));
}

// The held prefix becomes one replacement, as it would within a single piece, and the bytes that
// broke it are decoded normally.
TEST(Utf8Stream, HeldBytesFollowedByGarbageAreReplaced) {
  Utf8Stream s;
  std::string out;
  s.decode("\xE2\x82", out);
  s.decode("zz", out);
  EXPECT_EQ(out, kFffd + "zz");
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  // A stream would wait after this byte, but a complete string that ends here is invalid.
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
}

TEST(Utf8, InvalidPartsOfACompleteStringBecomeOneReplacementEach) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"a\xF0\x9F\x98", "a" + r},  // truncated 4-byte sequence: one replacement
      {"\xE2\x82"
       "x",
       r + "x"},                            // truncated 3-byte sequence
      {"\xC0\xAF", r + r},                  // overlong form: each byte replaced
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
    // A string is valid exactly when lossy decoding leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

// The length is 0 when there is no complete character at the start, also for empty input, so a
// caller that steps forward by it must handle 0. Later bytes play no part: "a\xFF" gives 1.
TEST(Utf8, SequenceLengthCountsOnlyACompleteCharacterAtTheStart) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"a\xFF", 1},
      {"\xC3\xA9x", 2},
      {"\xE2\x82\xAC", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xE2\x82", 0},          // cut short
      {"\x80", 0},              // continuation byte
      {"\xC0\xAF", 0},          // overlong
      {"\xED\xA0\x80", 0},      // surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
  };
  for (const auto& [bytes, length] : cases) EXPECT_EQ(utf8_sequence_length(bytes), length);
}

}  // namespace
}  // namespace pavora::engine
