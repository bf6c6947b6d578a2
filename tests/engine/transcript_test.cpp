/*
 * Checks how commands the agent asks for are found in a transcript, and how the transcript is cut
 * into lines. Matching is tested at two levels: run_command_in_line looks at one line of plain
 * text, and run_requests_in_transcript_line takes a JSON line and collects the commands from the
 * text lines inside it. LineSplitter works on raw chunks and holds an unfinished line between
 * feeds, so the order of its calls matters.
 */
#include "engine/transcript.hpp"

#include <gtest/gtest.h>

namespace pavora::engine {
namespace {

// The marker matches in upper or lower case, and spaces around the command are trimmed. A marker
// with nothing after it gives no command instead of an empty one. [PVR_RUN_OUTPUT] starts the same
// way but lacks the closing bracket at that point, so it is a different marker.
TEST(TranscriptRunRequests, LineBeginsWithTheMarkerAfterSpaceAndAtMostOneBullet) {
  struct Case {
    const char* line;
    std::optional<std::string> command;
  };
  const Case cases[] = {
      {"[PVR_RUN] echo hello", "echo hello"},
      {"   [PVR_RUN]   npm test  ", "npm test"},
      {"• [PVR_RUN] make", "make"},
      {"›[PVR_RUN] make", "make"},
      {"> [PVR_RUN] make", "make"},
      {"- [PVR_RUN] make", "make"},
      {"[pvr_run] ls -la", "ls -la"},
      {"- - [PVR_RUN] make", std::nullopt},
      {"run this: [PVR_RUN] make", std::nullopt},
      {"[PVR_RUN]", std::nullopt},
      {"[PVR_RUN]    ", std::nullopt},
      {"[PVR_RUN_OUTPUT] echo hello", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(run_command_in_line(c.line), c.command) << c.line;
}

// Commands keep their order across lines and parts, and a carriage return before the line end is
// not part of the command, hence "a". The last two lines contain the word output_text, so a plain
// search for it would let them through; parsing them has to end in an empty list, not an
// exception.
TEST(TranscriptRunRequests, OnlyAssistantOutputTextOfMessageItemsCounts) {
  struct Case {
    const char* what;
    std::string line;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"the agent's answer",
       R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":)"
       R"([{"type":"output_text","text":"[PVR_RUN] echo hello"}]}})",
       {"echo hello"}},
      {"several lines and parts",
       R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[)"
       R"({"type":"output_text","text":"First:\n[PVR_RUN] a\r\nthen\n• [PVR_RUN] b"},)"
       R"({"type":"output_text","text":"[PVR_RUN] c"}]}})",
       {"a", "b", "c"}},
      {"the user's prompt quoting the marker",
       R"({"type":"response_item","payload":{"type":"message","role":"user","content":)"
       R"([{"type":"input_text","text":"[PVR_RUN] echo hello"}]}})",
       {}},
      {"an event line repeating the answer",
       R"({"type":"event_msg","payload":{"type":"agent_message","message":"[PVR_RUN] x",)"
       R"("content":[{"type":"output_text","text":"[PVR_RUN] x"}]}})",
       {}},
      {"a text that is not a string",
       R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":)"
       R"([{"type":"output_text","text":["[PVR_RUN] x"]}]}})",
       {}},
      {"not JSON", R"({"type":"response_item","payload": output_text [PVR_RUN] x)", {}},
      {"nested past the limit",
       std::string(200, '[') + "\"output_text\"" + std::string(200, ']'),
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_requests_in_transcript_line(c.line), c.commands) << c.what;
  }
}

TEST(TranscriptLines, WholeLinesAcrossFeedsAndOverlongLinesSkippedWhole) {
  LineSplitter splitter(10);
  std::vector<std::string> lines;
  // A string_view does not own its bytes, so each line is copied before the callback returns.
  const auto keep = [&](std::string_view line) { lines.emplace_back(line); };
  splitter.feed("ab", keep);
  EXPECT_TRUE(lines.empty());
  splitter.feed("c\nde", keep);
  splitter.feed("f\n\n", keep);
  // An empty line is delivered too: the second line end in "f\n\n" gives "".
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "def", ""}));
  lines.clear();
  // Eleven bytes before the line end: the whole line goes, the next one is whole again.
  splitter.feed("0123456", keep);
  // This takes the held line from 7 to 11 bytes, over the limit of 10. The splitter must remember
  // that it is skipping, or the "abc" of the next feed would come out as a line of its own.
  splitter.feed("7890", keep);
  splitter.feed("abc\nok\n", keep);
  EXPECT_EQ(lines, (std::vector<std::string>{"ok"}));
}

}  // namespace
}  // namespace pavora::engine
