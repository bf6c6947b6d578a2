/*
 * Checks how text coming from the page is turned into something the shell can act on: asset paths
 * and types, command calls, clipboard calls, picker titles, navigation decisions and log reads.
 * The tests are tables of an input and its expected result, run through one parser at a time.
 * Refused input shows up as an empty optional, or as a default where the caller needs some answer.
 * The surrogate test is the one that sends the same text through several parsers, since they must
 * agree on it.
 */
#include "shell/platform/page_messages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pavora::platform {
namespace {

// The type comes from the text after the last dot, compared with case, and anything unknown falls
// back to application/octet-stream. So index.js.map is typed by its map ending, not as script, and
// index.HTML is not taken for a page.
TEST(PageMessages, AssetsAreServedWithTheTypeOfTheirEnding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-3f2a.js", "text/javascript"},
      {"/assets/index.css", "text/css"},
      {"/assets/font.woff2", "font/woff2"},  // not taken for ".woff"
      {"/assets/font.woff", "font/woff"},
      {"/assets/index.js.map", "application/json"},
      {"/icon.svg", "image/svg+xml"},
      {"/html", "application/octet-stream"},  // an ending, not a name
      {"/index.HTML", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
  // An empty path and a bare slash both mean the index; other paths are put under /ui unchanged.
  EXPECT_EQ(ui_asset_path(""), "/ui/index.html");
  EXPECT_EQ(ui_asset_path("/"), "/ui/index.html");
  EXPECT_EQ(ui_asset_path("/assets/a.js"), "/ui/assets/a.js");
}

// Percent escapes are decoded before the type is chosen: /index%2ehtml becomes /index.html and is
// served as text/html. A decoded NUL or a broken escape makes the whole request name no asset,
// rather than being cut short to a path that exists.
TEST(PageMessages, RequestPathsNameAnAssetWithItsTypeOrNone) {
  struct Case {
    std::string_view request_path;  // as the address holds it
    const char* asset;              // nullptr: names none
    std::string_view type;
  };
  const Case cases[] = {
      {"/", "/ui/index.html", "text/html"},  // the index, served as what it is
      {"", "/ui/index.html", "text/html"},
      {"/assets/index-3f2a.js", "/ui/assets/index-3f2a.js", "text/javascript"},
      {"/index%2ehtml", "/ui/index.html", "text/html"},
      {"/a%20b.css", "/ui/a b.css", "text/css"},
      {"/..%2Fshell%2Fpage_bridge.js", "/ui/../shell/page_bridge.js", "text/javascript"},
      // never the index in place of what was asked for
      {"/index.html%00.js", nullptr, ""},
      {"/%00", nullptr, ""},
      {"/index.html%zz", nullptr, ""},
      {"/assets/%", nullptr, ""},
      {"/index.html%2", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto asset = ui_asset_for(c.request_path);
    // A mismatch ends the whole test here, so past the next line both the asset and the expected
    // path are known to be present.
    ASSERT_EQ(asset.has_value(), c.asset != nullptr) << c.request_path;
    if (!asset) continue;
    EXPECT_EQ(asset->path, c.asset);
    EXPECT_EQ(asset->type, c.type) << c.request_path;
  }
}

// Missing arguments become an empty object, while an explicit null is passed on as null. An empty
// command name is still a string and is accepted here. Text that is cut off, is not an object or
// holds a byte that is not UTF-8 gives no call at all.
TEST(PageMessages, CommandCallNeedsAnObjectWithAStringCommandName) {
  struct Case {
    std::string text;
    std::optional<std::string> cmd;
    Json args;
  };
  const Case cases[] = {
      {R"({"cmd":"list_sessions","args":{"a":1}})", "list_sessions", Json{{"a", 1}}},
      {R"({"cmd":"list_sessions"})", "list_sessions", Json::object()},
      {R"({"cmd":"x","args":null})", "x", nullptr},  // the decoder judges the arguments
      {R"({"args":{},"cmd":""})", "", Json::object()},
      {R"({"cmd":7})", std::nullopt, nullptr},
      {R"({"command":"x"})", std::nullopt, nullptr},
      {R"(["cmd","x"])", std::nullopt, nullptr},
      {R"("cmd")", std::nullopt, nullptr},
      {R"({"cmd":"x")", std::nullopt, nullptr},
      {"", std::nullopt, nullptr},
      {"{\"cmd\":\"\xFF\"}", std::nullopt, nullptr},
  };
  // For refused texts the args column is not looked at, so its nullptr there is only a filler.
  for (const auto& c : cases) {
    auto call = parse_page_command(c.text);
    ASSERT_EQ(call.has_value(), c.cmd.has_value()) << c.text;
    if (!call) continue;
    EXPECT_EQ(call->cmd, *c.cmd);
    EXPECT_EQ(call->args, c.args) << c.text;
  }
}

TEST(PageMessages, UnpairedSurrogatesArriveAsReplacementCharacters) {
  // What JSON.stringify makes of a string cut inside a surrogate pair: the message is still
  // taken, the lone half becomes U+FFFD.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(row \ud83d)", "row \xEF\xBF\xBD"},
      {R"(\ude00y)", "\xEF\xBF\xBDy"},
      {R"(\uD83D)", "\xEF\xBF\xBD"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},  // a pair is one character
      {R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(\ud83d\u0041)",
       "\xEF\xBF\xBD"
       "A"},
      {R"(\ude00\ud83d)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"(\\ud83d)", R"(\ud83d)"},  // an escaped backslash, then plain text
      {R"(\\\ud83d)", "\\\xEF\xBF\xBD"},
      {R"(a\"\n\u00e9)", "a\"\n\xC3\xA9"},
  };
  for (const auto& [escaped, text] : cases) {
    // The escape is pasted in as raw text. Building the message through Json would escape its
    // backslashes once more, and the parsers would then see plain text instead of a surrogate.
    auto message = [&](std::string_view before, std::string_view after) {
      return std::string(before) + std::string(escaped) + std::string(after);
    };
    auto call = parse_page_command(message(R"({"cmd":"log_renderer","args":{"msg":")", R"("}})"));
    ASSERT_TRUE(call) << escaped;
    EXPECT_EQ(call->args["msg"], text) << escaped;
    std::string error;
    auto write = parse_clipboard_call(message(R"({"op":"write","text":")", R"("})"), &error);
    ASSERT_TRUE(write) << escaped << ": " << error;
    EXPECT_EQ(write->text, text) << escaped;
    EXPECT_EQ(picker_title(message(R"({"title":")", R"("})")), text) << escaped;
  }
}

// An empty title counts as no title, just like one of the wrong type or a message that does not
// parse, so the picker gets a usable title whatever the page sent.
TEST(PageMessages, PickerTitleFallsBackToTheDefault) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"title":"Pick a project"})", "Pick a project"},
      {R"({"title":""})", std::string(kDefaultPickerTitle)},
      {R"({"title":5})", std::string(kDefaultPickerTitle)},
      {R"({})", std::string(kDefaultPickerTitle)},
      {R"(["title"])", std::string(kDefaultPickerTitle)},
      {"not json", std::string(kDefaultPickerTitle)},
  };
  for (const auto& [text, title] : cases) EXPECT_EQ(picker_title(text), title) << text;
}

// A write needs a string text, though an empty one will do. A read drops whatever text came along.
// A missing primary means false, but one that is not a boolean refuses the call instead of being
// read as true or false.
TEST(PageMessages, ClipboardCallsReadOrWriteEitherSelection) {
  struct Case {
    std::string_view message;
    bool valid;
    bool write;
    bool primary;
    std::string_view text;
  };
  // In refused cases the last three columns are not compared; only the error's opening words are.
  const Case cases[] = {
      {R"({"op":"write","text":"ls -la\nüñí"})", true, true, false, "ls -la\nüñí"},
      {R"({"op":"write","text":"","primary":true})", true, true, true, ""},
      {R"({"op":"read"})", true, false, false, ""},
      {R"({"op":"read","primary":true,"text":"ignored"})", true, false, true, ""},
      {R"({"op":"write"})", false, false, false, ""},
      {R"({"op":"write","text":7})", false, false, false, ""},
      {R"({"op":"read","primary":"yes"})", false, false, false, ""},
      {R"({"op":"cut","text":"x"})", false, false, false, ""},
      {R"(["read"])", false, false, false, ""},
      {"not json", false, false, false, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    auto call = parse_clipboard_call(c.message, &error);
    ASSERT_EQ(call.has_value(), c.valid) << c.message;
    if (!call) {
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // check.
      EXPECT_EQ(error.rfind("invalid clipboard call: ", 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(call->write, c.write) << c.message;
    EXPECT_EQ(call->primary, c.primary) << c.message;
    EXPECT_EQ(call->text, c.text) << c.message;
  }
}

// Three things decide: the address, whether it is a navigation or a new window, and whether the
// user's gesture caused it. Own pages load without a gesture but only as a navigation. Web links
// need the gesture, and then go to the browser from either kind of request.
TEST(PageMessages, OnlyOwnPagesLoadAndOnlyFollowedWebLinksOpenInTheBrowser) {
  struct Case {
    std::string_view uri;
    bool navigation;
    bool gesture;
    Navigation expected;
  };
  const Case cases[] = {
      {"pavora://localhost/index.html", true, false, Navigation::Load},
      {"pavora://localhost/", true, true, Navigation::Load},
      // A new window is never opened, even for our own page.
      {"pavora://localhost/index.html", false, true, Navigation::Refuse},
      {"pavora://localhost.evil.example/", true, false, Navigation::Refuse},
      {"pavora://other/index.html", true, false, Navigation::Refuse},
      {"https://example.com/", true, true, Navigation::OpenInBrowser},
      {"http://example.com/", false, true, Navigation::OpenInBrowser},
      {"https://example.com/", true, false, Navigation::Refuse},  // a script, not the user
      {"file:///etc/passwd", true, true, Navigation::Refuse},
      {"javascript:alert(1)", true, true, Navigation::Refuse},
      {"", true, true, Navigation::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(c.uri, c.navigation, c.gesture), c.expected) << c.uri;
  }
}

// A log address is turned into the same call a page command would give, so the id must be one
// decoded, non-empty segment and maxBytes the one accepted parameter. A slash is refused whether
// written plainly or as %2F.
TEST(PageMessages, LogReadsStandForTheLogCommandAndNothingElse) {
  struct Case {
    std::string_view uri;
    const char* args;  // the command's arguments as JSON; nullptr: not a log read
  };
  // 9999999999999999999 is above the signed 64-bit maximum, 9223372036854775807, yet must arrive
  // exactly, so the number is carried unsigned. The largest unsigned 64-bit value,
  // 18446744073709551615, is itself refused.
  const Case cases[] = {
      {"pavora://localhost/session-log/local-1", R"({"internalId":"local-1"})"},
      {"pavora://localhost/session-log/local-1?maxBytes=8388608",
       R"({"internalId":"local-1","maxBytes":8388608})"},
      {"pavora://localhost/session-log/a%20b%2e", R"({"internalId":"a b."})"},
      {"pavora://localhost/session-log/local-1?maxBytes=9999999999999999999",
       R"({"internalId":"local-1","maxBytes":9999999999999999999})"},
      {"pavora://localhost/session-log/local-1?maxBytes=18446744073709551615", nullptr},
      {"pavora://localhost/session-log/local-1?maxBytes=", nullptr},
      {"pavora://localhost/session-log/local-1?maxBytes=-1", nullptr},
      {"pavora://localhost/session-log/local-1?other=1", nullptr},
      {"pavora://localhost/session-log/", nullptr},
      {"pavora://localhost/session-log/..%2Fx", nullptr},  // never a path
      {"pavora://localhost/session-log/a/b", nullptr},
      {"pavora://localhost/session-log/bad%2", nullptr},
      {"pavora://localhost/session-log/bad%zz", nullptr},
      {"pavora://localhost/index.html", nullptr},
      {"pavora://other/session-log/local-1", nullptr},
  };
  for (const auto& c : cases) {
    auto call = parse_log_request(c.uri);
    if (c.args == nullptr) {
      EXPECT_FALSE(call) << c.uri;
      continue;
    }
    ASSERT_TRUE(call) << c.uri;
    EXPECT_EQ(call->cmd, "get_session_log");
    EXPECT_EQ(call->args, Json::parse(c.args)) << c.uri;
  }
}

}  // namespace
}  // namespace pavora::platform
