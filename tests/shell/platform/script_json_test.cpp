/*
 * Checks the encoder that turns text and events into JSON which can also be placed inside a
 * script. The first test compares exact escaped text, the second parses encoded events back, and
 * the third wraps several encoded events into the one array that is handed over per batch.
 */
#include "shell/platform/script_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace pavora::platform {
namespace {

std::string script_string(std::string_view text) {
  // The function under test appends to an existing string, so each call starts from an empty one.
  std::string out;
  append_script_string(out, text);
  return out;
}

TEST(ScriptJson, EscapesWhatWouldBreakAScriptLiteral) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\nb\r\tc\b\f", R"("a\nb\r\tc\b\f")"},
      {std::string("\x1b[31m\x00\x7f", 7), "\"\\u001b[31m\\u0000\x7f\""},
      {"line\xE2\x80\xA8"
       "para\xE2\x80\xA9"
       "end",
       R"("line\u2028para\u2029end")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // invalid UTF-8: a lone continuation byte, a truncated sequence, an encoded surrogate,
      // an overlong form
      {"a\x80z", R"("a\ufffdz")"},
      {"a\xE2\x82", R"("a\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(script_string(c.input), c.expected) << c.input;
}

TEST(ScriptJson, EncodedEventsParseBackToTheirPayload) {
  Json payload = {{"sessions", Json::array({{{"label", "x\xE2\x80\xA8y"}, {"id", 1}}})}};
  auto event = encode_event("sessions-updated", payload);
  // U+2028 ends a line in older JavaScript string literals, so its raw bytes must not appear in
  // the output.
  EXPECT_EQ(event.find("\xE2\x80\xA8"), std::string::npos);
  auto parsed = nlohmann::ordered_json::parse(event);
  EXPECT_EQ(parsed[0], "sessions-updated");
  EXPECT_EQ(parsed[1], payload);

  auto data = encode_terminal_data("task-7", "\x1b[2Jhello \"w\"\r\n\xE2\x80\xA9");
  auto parsed_data = nlohmann::json::parse(data);
  EXPECT_EQ(parsed_data[0], "terminal-data");
  EXPECT_EQ(parsed_data[1]["data"], "\x1b[2Jhello \"w\"\r\n\xE2\x80\xA9");
  EXPECT_EQ(parsed_data[1]["internalId"], "task-7");
  // The order is checked on the text itself, since nlohmann::json sorts its keys and would hide a
  // change.
  EXPECT_LT(data.find("\"data\""), data.find("\"internalId\""));
}

TEST(ScriptJson, DispatchJsonHandsTheBatchOverInOrder) {
  // The items are already encoded, so they are inserted as they are; quoting them again would
  // deliver strings instead of arrays.
  EXPECT_EQ(dispatch_json({R"(["a",1])", R"(["b",{}])"}), R"([["a",1],["b",{}]])");
  EXPECT_EQ(dispatch_json({}), "[]");
  auto batch = nlohmann::json::parse(
      dispatch_json({encode_terminal_data("t", "\x1b[0m\xE2\x80\xA8"), encode_event("e", 1)}));
  ASSERT_EQ(batch.size(), 2U);
  EXPECT_EQ(batch[0][1]["data"], "\x1b[0m\xE2\x80\xA8");
  EXPECT_EQ(batch[1][0], "e");
}

}  // namespace
}  // namespace pavora::platform
