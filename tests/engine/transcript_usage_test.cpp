/*
 * Checks how token usage gets from an agent's transcript to the app. Single lines go to
 * usage_in_transcript_line, which returns what it could read or nothing. Whole files, written to a
 * temporary folder, go to read_latest_usage, which must find the same figures from the file's end
 * within its bounds. Lines and restored usage also go into a UsageTable, where the order of calls
 * decides what is announced as an event. One recorded fixture runs through these stages, so its
 * figures recur.
 */
#include "engine/transcript_usage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/transcript_tail.hpp"
#include "engine/usage_table.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {
namespace fs = std::filesystem;

const fs::path kRollout =
    fs::path(PAVORA_FIXTURES_DIR) / "codex-cli-0.177" / "rollout-two-turns-usage.jsonl";

// An unreadable fixture gives an empty vector, so callers see a wrong number of results rather
// than an error here.
std::vector<std::string> fixture_lines() {
  std::ifstream in(kRollout);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Pastes both arguments in as raw JSON, unquoted and unchecked, so a caller can pass null, an
// array or an object cut short. The timestamp is fixed, and tests that expect a time repeat it.
std::string token_count(const std::string& info, const std::string& limits = "null") {
  return R"({"timestamp":"2026-12-16T00:23:40.068Z","type":"event_msg","payload":{"type":)"
         R"("token_count","info":)" +
         info + R"(,"rate_limits":)" + limits + "}}";
}

TEST(TranscriptUsage, RecordedTranscriptGivesModelPerTurnAndUsagePerResponse) {
  std::vector<TranscriptUsage> found;
  for (const auto& line : fixture_lines()) {
    if (auto u = usage_in_transcript_line(line)) found.push_back(*u);
  }
  ASSERT_EQ(found.size(), 4u);  // turn_context, token_count, turn_context, token_count
  EXPECT_EQ(found[0].model, "mock-model");
  EXPECT_EQ(found[2].model, "mock-model");
  const auto& last = found[3];
  ASSERT_TRUE(last.info && last.info->total && last.info->last);
  // The total is the first figure plus the third, 36000 + 1800 = 37800. The second and fourth are
  // not added.
  EXPECT_EQ(*last.info->total, (TokenCounts{36000, 16000, 1800, 600, 37800}));
  EXPECT_EQ(*last.info->last, (TokenCounts{24000, 8000, 900, 300, 24900}));
  EXPECT_EQ(last.info->context_window, 258400);
  ASSERT_TRUE(last.limits && last.limits->primary && last.limits->secondary);
  EXPECT_EQ(*last.limits->primary, (LimitWindow{14.5, 300, std::nullopt}));
  EXPECT_EQ(*last.limits->secondary, (LimitWindow{41.0, 10080, std::nullopt}));
  EXPECT_EQ(last.time, "2026-12-16T00:23:40.563Z");
  // The last request counts here, not the running total of 37800, which would give 85.
  EXPECT_EQ(context_left_percent(*last.info), 90);  // 258400 - 24900 left of 258400
}

TEST(TranscriptUsage, MissingNullAndWrongFieldsDropOnlyWhatTheyBreak) {
  const std::string ok_counts = R"({"input_tokens":10,"output_tokens":5,"total_tokens":15})";
  const std::string window = R"({"used_percent":91.5,"window_minutes":300,"resets_at":1797400000})";
  struct Case {
    const char* what;
    std::string line;
    std::optional<TranscriptUsage> want;
  };
  // Builds the expected info. An empty argument covers a part that was absent, null or dropped, as
  // the result does not tell these apart.
  const auto info = [](std::optional<TokenCounts> total, std::optional<TokenCounts> last,
                       std::optional<std::int64_t> window) {
    return TokenInfo{total, last, window};
  };
  // Must equal the timestamp in token_count. Rows that write their own JSON without one expect an
  // empty time.
  const std::string t = "2026-12-16T00:23:40.068Z";
  const TokenCounts c{10, 0, 5, 0, 15};
  const std::string big_padding(10 * 1024 * 1024, 'x');
  // Damage is judged object by object: with input_tokens given as the string "10", the total is
  // lost, but the last request and the window of 1000 stay. When no part survives, the line gives
  // nothing. Finding the word token_count is not enough either, as the quoting message, the
  // garbage and the truncated line show; cut at 90 characters, that line ends right after the
  // word.
  const Case cases[] = {
      {"missing counts count 0", token_count(R"({"total_token_usage":)" + ok_counts + "}"),
       TranscriptUsage{std::nullopt, info(c, std::nullopt, std::nullopt), std::nullopt, t}},
      {"null counts count 0",
       token_count(R"({"last_token_usage":{"input_tokens":10,"cached_input_tokens":null,)"
                   R"("output_tokens":5,"total_tokens":15},"model_context_window":null})"),
       TranscriptUsage{std::nullopt, info(std::nullopt, c, std::nullopt), std::nullopt, t}},
      {"a count of the wrong type drops that object",
       token_count(R"({"total_token_usage":{"input_tokens":"10"},"last_token_usage":)" + ok_counts +
                   R"(,"model_context_window":1000})"),
       TranscriptUsage{std::nullopt, info(std::nullopt, c, 1000), std::nullopt, t}},
      {"negative and fractional counts are wrong types",
       token_count(R"({"total_token_usage":{"input_tokens":-1},)"
                   R"("last_token_usage":{"output_tokens":1.5}})"),
       std::nullopt},
      {"null info with limits keeps the limits",
       token_count("null", R"({"primary":)" + window + R"(,"secondary":null})"),
       TranscriptUsage{std::nullopt, std::nullopt,
                       RateLimits{LimitWindow{91.5, 300, 1797400000}, std::nullopt}, t}},
      {"a limit without a numeric used_percent is dropped",
       token_count("null", R"({"primary":{"used_percent":"91"},"secondary":)" + window + "}"),
       TranscriptUsage{std::nullopt, std::nullopt,
                       RateLimits{std::nullopt, LimitWindow{91.5, 300, 1797400000}}, t}},
      {"a reset time past any calendar is dropped",
       token_count("null", R"({"primary":{"used_percent":5,"resets_at":99999999999999999}})"),
       TranscriptUsage{std::nullopt, std::nullopt,
                       RateLimits{LimitWindow{5, std::nullopt, std::nullopt}, std::nullopt}, t}},
      {"nothing usable", token_count("null", "null"), std::nullopt},
      {"info of the wrong type", token_count("[1,2]", R"("full")"), std::nullopt},
      {"the model of a turn", R"({"type":"turn_context","payload":{"model":"gpt-x","cwd":"/p"}})",
       TranscriptUsage{"gpt-x", std::nullopt, std::nullopt, ""}},
      {"a turn without a model", R"({"type":"turn_context","payload":{"model":7}})", std::nullopt},
      {"another event quoting token_count",
       R"({"type":"event_msg","payload":{"type":"agent_message","message":"\"token_count\""}})",
       std::nullopt},
      {"a truncated line", token_count(R"({"total_token_usage":)" + ok_counts + "}").substr(0, 90),
       std::nullopt},
      {"a 10 MiB line is read like any other",
       R"({"type":"event_msg","pad":")" + big_padding +
           R"(","payload":{"type":"token_count","info":{"total_token_usage":)" + ok_counts + "}}}",
       TranscriptUsage{std::nullopt, info(c, std::nullopt, std::nullopt), std::nullopt, ""}},
      {"a 10 MiB line of garbage", "\"token_count\"" + big_padding, std::nullopt},
      {"nested past the limit", std::string(200, '[') + "\"token_count\"" + std::string(200, ']'),
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usage_in_transcript_line(c.line), c.want) << c.what;
  }
}

TEST(TranscriptUsage, LimitFiguresAreOnesTheAppCanShow) {
  struct Case {
    const char* what;
    const char* window;
    Json shown;  // the window as "rate-limits" carries it
  };
  const auto shown = [](double used, Json resets_at) {
    return Json{{"resetsAt", resets_at}, {"usedPercent", used}, {"windowMinutes", nullptr}};
  };
  // 9223372036 is the last whole second that fits in a signed 64-bit count of nanoseconds. A later
  // reset time becomes null and the percentage stays. 0 is a real time, not a missing one.
  // Percentages are held between 0 and 100, so -5 shows as 0 and 250 as 100.
  const Case cases[] = {
      {"the last second the clock holds", R"({"used_percent":5,"resets_at":9223372036})",
       shown(5, "2262-04-11T23:47:16+00:00")},
      {"a reset time past what the clock holds is dropped",
       R"({"used_percent":5,"resets_at":9223372037})", shown(5, nullptr)},
      {"a reset time in the year 2286", R"({"used_percent":5,"resets_at":10000000000})",
       shown(5, nullptr)},
      {"a reset time in the past is still that time", R"({"used_percent":5,"resets_at":0})",
       shown(5, "1970-01-01T00:00:00+00:00")},
      {"a negative share is none used", R"({"used_percent":-5})", shown(0, nullptr)},
      {"a share above all of it is all of it", R"({"used_percent":250})", shown(100, nullptr)},
      {"a share too big to be a share", R"({"used_percent":1e308})", shown(100, nullptr)},
  };
  for (const auto& c : cases) {
    auto usage = usage_in_transcript_line(
        token_count("null", std::string(R"({"primary":)") + c.window + "}"));
    ASSERT_TRUE(usage && usage->limits) << c.what;
    EXPECT_EQ(rate_limits_payload(AccountLimits{*usage->limits, ""})["primary"], c.shown) << c.what;
  }
}

TEST(TranscriptUsage, ContextLeftIsTheWindowLessTheLastRequest) {
  struct Case {
    std::optional<TokenCounts> last;
    std::optional<std::int64_t> window;
    std::optional<int> left;
  };
  // The result is not rounded up and does not go below 0: 10000 - 9099 leaves 901, shown as 9. The
  // 500 in that row does not lower it further. All-zero counts leave the full 100, while an absent
  // request or window gives no figure at all.
  const Case cases[] = {
      {TokenCounts{1000, 0, 0, 0, 1000}, 10000, 90},
      {TokenCounts{9000, 500, 99, 0, 9099}, 10000, 9},  // 9.01% left: under 10
      {TokenCounts{20000, 0, 10, 0, 20010}, 10000, 0},  // over the window: none left
      {TokenCounts{}, 10000, 100},
      {std::nullopt, 10000, std::nullopt},
      {TokenCounts{1, 0, 1, 0, 2}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context_left_percent(TokenInfo{std::nullopt, c.last, c.window}), c.left);
  }
}

// Gives each test a folder of its own, as GoogleTest builds a new fixture object per test.
class TranscriptTail : public ::testing::Test {
 protected:
  TranscriptTail() {
    // mkdtemp writes the chosen name back into its argument, so this must be a writable array, not
    // a string constant.
    char tmpl[] = "/tmp/pavora-tail-XXXXXX";
    if (::mkdtemp(tmpl)) root_ = tmpl;
  }
  ~TranscriptTail() override {
    // With the error code, remove_all does not throw on a file system error, which in a destructor
    // would end the program. An empty root_ means no folder was made.
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  fs::path file(const std::string& text) {
    const fs::path p = root_ / ("rollout-" + std::to_string(++n_) + ".jsonl");
    // The temporary stream closes at the end of this statement, so the text is flushed before the
    // path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Keeps the line ends that fixture_lines() strips, so the tail reader gets the recording byte
  // for byte.
  static std::string fixture_text() {
    std::ifstream in(kRollout, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path root_;
  int n_ = 0;
};

TEST_F(TranscriptTail, LatestUsageFromTheEndEvenWhenTheLastLineIsBeingWritten) {
  const std::string full = fixture_text();
  const std::string half_line = token_count(R"({"total_token_usage":{"input_tokens":1)");
  // One result is wanted for the whole file, for the file with an unfinished line after it, and
  // for the file with blank lines after it. The first 80 characters of half_line stop two letters
  // into the word token_count.
  for (const auto& text : {full, full + half_line.substr(0, 80), full + "\n\n"}) {
    auto latest = read_latest_usage(file(text));
    ASSERT_TRUE(latest);
    // The model sits on a turn_context line before the counts, so the search must go on past the
    // first usage it meets.
    EXPECT_EQ(latest->model, "mock-model");
    ASSERT_TRUE(latest->info && latest->info->total);
    EXPECT_EQ(latest->info->total->total, 37800);
    EXPECT_EQ(latest->info_time, "2026-12-16T00:23:40.563Z");
    ASSERT_TRUE(latest->limits && latest->limits->primary);
    EXPECT_EQ(latest->limits->primary->used_percent, 14.5);
  }
  // Small chunks split every line many times over.
  auto latest = read_latest_usage(file(full), TailReadLimits{1 << 20, 1 << 20, 7});
  ASSERT_TRUE(latest && latest->info && latest->info->total);
  EXPECT_EQ(latest->info->total->total, 37800);
  EXPECT_EQ(latest->model, "mock-model");
}

TEST_F(TranscriptTail, ReadsNoFurtherBackThanItsBoundAndSkipsOverlongLines) {
  const std::string early = token_count(R"({"total_token_usage":{"total_tokens":7}})") + "\n";
  std::string filler;
  while (filler.size() < 2 * 1024 * 1024)
    filler += R"({"type":"response_item"})"
              "\n";
  // In order: the bytes read in all, the longest line parsed, and the size of one read. The 2 MiB
  // of filler breaks the first bound; the 100 KiB line breaks the second in a file well under the
  // first.
  const TailReadLimits limits{1024 * 1024, 64 * 1024, 4096};

  auto far = read_latest_usage(file(early + filler), limits);
  // A readable file with no usage in reach still gives a result, with info empty. The missing file
  // at the end gives none.
  ASSERT_TRUE(far);
  EXPECT_FALSE(far->info);
  EXPECT_LE(far->bytes_read, limits.max_bytes);

  auto near = read_latest_usage(file(filler + early), limits);
  ASSERT_TRUE(near && near->info && near->info->total);
  EXPECT_EQ(near->info->total->total, 7);

  // A line longer than the bound after the usage is passed over, not parsed.
  const std::string overlong = token_count(R"({"total_token_usage":{"total_tokens":9}})") +
                               std::string(100 * 1024, ' ') + "\n";
  // Spaces after the closing brace are legal JSON, so parsing this line would give 9. Getting 7
  // shows that it was skipped and the search went on to the line before.
  auto past = read_latest_usage(file(early + overlong), limits);
  ASSERT_TRUE(past && past->info && past->info->total);
  EXPECT_EQ(past->info->total->total, 7);

  EXPECT_FALSE(read_latest_usage(root_ / "missing.jsonl"));
}

// What an agent of another version, or a damaged file, may write after a sound line: the counts
// it could not give leave the last ones read in place, live and from the file's end alike.
TEST_F(TranscriptTail, ALineWithUnreadableCountsKeepsTheLastOnesRead) {
  const std::string sound = token_count(
      R"({"total_token_usage":{"input_tokens":100,"output_tokens":10,"total_tokens":110},)"
      R"("last_token_usage":{"input_tokens":60,"output_tokens":5,"total_tokens":65},)"
      R"("model_context_window":1000})");
  const std::string next_last = R"({"input_tokens":80,"output_tokens":20,"total_tokens":100})";
  // Three ways to lose the total: a string for a number, a number too large for an integer count,
  // and no total at all. The last request stays readable in each, so it must still move on.
  const std::string damaged[] = {
      token_count(R"({"total_token_usage":{"input_tokens":"120"},"last_token_usage":)" + next_last +
                  R"(,"model_context_window":1000})"),
      token_count(R"({"total_token_usage":{"total_tokens":1e30},"last_token_usage":)" + next_last +
                  R"(,"model_context_window":1000})"),
      token_count(R"({"last_token_usage":)" + next_last + R"(,"model_context_window":1000})"),
  };
  for (const auto& line : damaged) {
    testing::RecordingApp app;
    UsageTable table;
    note_transcript_line(app, table, "s1", sound);
    note_transcript_line(app, table, "s1", line);
    const Json shown = usage_json(table)["sessions"][0];
    const Json total = {
        {"cachedInput", 0}, {"input", 100}, {"output", 10}, {"reasoningOutput", 0}, {"total", 110}};
    EXPECT_EQ(shown["total"], total) << line;
    // The old last request of 65 would give 93, so 90 also shows that the new one was taken.
    EXPECT_EQ(shown["contextLeftPercent"], 90) << line;  // 1000 less the last 80 + 20

    // Read from the end, the damaged line comes first and gives the last request; the total is
    // filled in from the line before.
    auto latest = read_latest_usage(file(sound + "\n" + line + "\n"));
    ASSERT_TRUE(latest && latest->info) << line;
    ASSERT_TRUE(latest->info->total && latest->info->last) << line;
    EXPECT_EQ(latest->info->total->total, 110) << line;
    EXPECT_EQ(latest->info->last->total, 100) << line;
  }
}

TEST(UsageTable, AnnouncesChangesOnlyAndRestoresNothingOverLiveNews) {
  testing::RecordingApp app;
  UsageTable table;
  const auto lines = fixture_lines();
  for (const auto& line : lines) note_transcript_line(app, table, "s1", line);
  // The second turn_context repeats the model: no event for it.
  std::vector<std::string> names;
  for (const auto& e : app.events()) names.push_back(e.name);
  // The first turn_context gives one event, and each token_count gives session-usage and then
  // rate-limits: 1 + 2 + 2 = 5.
  EXPECT_EQ(names, (std::vector<std::string>{"session-usage", "session-usage", "rate-limits",
                                             "session-usage", "rate-limits"}));
  const Json last = app.events()[3].payload;
  EXPECT_EQ(last["internalId"], "s1");
  EXPECT_EQ(last["model"], "mock-model");
  EXPECT_EQ(last["total"]["total"], 37800);
  EXPECT_EQ(last["lastTurn"]["input"], 24000);
  EXPECT_EQ(last["contextWindow"], 258400);
  EXPECT_EQ(last["contextLeftPercent"], 90);
  EXPECT_EQ(last["time"], "2026-12-16T00:23:40.563+00:00");
  const Json limits = app.events()[4].payload;
  EXPECT_EQ(limits["primary"]["usedPercent"], 14.5);
  EXPECT_EQ(limits["primary"]["windowMinutes"], 300);
  EXPECT_EQ(limits["primary"]["resetsAt"], nullptr);
  EXPECT_EQ(limits["secondary"]["usedPercent"], 41.0);

  // Restored usage: not over the live session, limits only when newer.
  LatestUsage old;
  old.info = TokenInfo{TokenCounts{1, 0, 1, 0, 2}, std::nullopt, std::nullopt};
  old.info_time = "2026-12-15T00:00:00Z";
  old.limits = RateLimits{LimitWindow{1, 300, 1797400000}, std::nullopt};
  old.limits_time = "2026-12-15T00:00:00Z";
  restore_session_usage(app, table, "s1", old);
  restore_session_usage(app, table, "s2", old);
  // The restore for s1 adds no event, as it has live usage and newer limits. s2 is new to the
  // table, so its usage is announced, but the older limits are not.
  EXPECT_EQ(app.events().size(), 6u);
  EXPECT_EQ(app.events()[5].payload["internalId"], "s2");
  // A day later than the recording, so these limits replace the live ones. Restoring s3 then adds
  // two events, one for its usage and one for the limits.
  old.limits_time = "2026-12-17T00:00:00Z";
  restore_session_usage(app, table, "s3", old);
  ASSERT_EQ(app.events().size(), 8u);
  EXPECT_EQ(app.events()[7].name, "rate-limits");
  EXPECT_EQ(app.events()[7].payload["primary"]["resetsAt"], "2026-12-16T05:46:40+00:00");

  // Drops one session's row. The limits are held once beside the sessions and stay as s3 left
  // them.
  forget_session_usage(table, "s2");
  const Json all = usage_json(table);
  ASSERT_EQ(all["sessions"].size(), 2u);
  EXPECT_EQ(all["sessions"][0]["internalId"], "s1");
  EXPECT_EQ(all["sessions"][1]["internalId"], "s3");
  EXPECT_EQ(all["rateLimits"]["primary"]["usedPercent"], 1.0);
}

}  // namespace
}  // namespace pavora::engine
