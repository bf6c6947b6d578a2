#include "engine/session_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "engine/session_store_watch.hpp"
#include "engine/store.hpp"
#include "engine/transcript.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineTest;
namespace fs = std::filesystem;

// The base is arbitrary, because the matching cases depend just on the distance between two of
// these moments.
WallClock::time_point at(int seconds) {
  return WallClock::time_point(std::chrono::seconds(1'765'000'000 + seconds));
}

// The newest start that is not after the thread wins. With starts at 0 and 10, a thread at 12 goes
// to the second agent, while one at 5 goes to the first, as the second had not started yet. With
// starts at 0 and 1, a thread at 30 goes to nobody: a wrong id would tie a session to another
// one's conversation, so a doubtful match yields none.
TEST(SessionStoreMatch, ThreadGoesToTheLatestStartBeforeItUnlessAnotherStartedTooCloseBefore) {
  const std::string dir = "/home/dev/project";
  struct Case {
    const char* what;
    // The optional fourth value of an entry is the thread the agent is already in. Such an agent
    // is chosen only when no agent of the folder still waits for its first thread, and two of them
    // are ambiguous even 100 s apart. A rollout whose id equals that value is not new, so it is
    // not handed to the other waiting agent either.
    std::vector<WaitingAgent> waiting;
    RolloutMeta meta;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"one session", {{"local-a", dir, at(0)}}, {"id", dir, at(12)}, "local-a"},
      {"two sessions 10 s apart, thread after both",
       {{"local-a", dir, at(0)}, {"local-b", dir, at(10)}},
       {"id", dir, at(12)},
       "local-b"},
      {"two sessions 10 s apart, thread between them",
       {{"local-a", dir, at(0)}, {"local-b", dir, at(10)}},
       {"id", dir, at(5)},
       "local-a"},
      {"two sessions 1 s apart: ambiguous",
       {{"local-a", dir, at(0)}, {"local-b", dir, at(1)}},
       {"id", dir, at(30)},
       std::nullopt},
      {"two sessions started at the same moment: ambiguous",
       {{"local-a", dir, at(0)}, {"local-b", dir, at(0)}},
       {"id", dir, at(3)},
       std::nullopt},
      {"a session of another folder is no competitor",
       {{"local-a", dir, at(0)}, {"local-b", "/home/dev/other", at(1)}},
       {"id", dir, at(3)},
       "local-a"},
      {"a rollout of another folder",
       {{"local-a", dir, at(0)}},
       {"id", "/home/dev/other", at(3)},
       std::nullopt},
      {"a thread from before the start",
       {{"local-a", dir, at(10)}},
       {"id", dir, at(9)},
       std::nullopt},
      {"a folder reported with a trailing separator",
       {{"local-a", dir, at(0)}},
       {"id", dir + "/", at(3)},
       "local-a"},
      {"nobody waits", {}, {"id", dir, at(3)}, std::nullopt},
      {"an agent in a thread began another",
       {{"local-a", dir, at(0), "old"}, {"local-b", "/home/dev/other", at(1)}},
       {"id", dir, at(30)},
       "local-a"},
      {"an agent waiting for its first thread comes first",
       {{"local-a", dir, at(0), "old"}, {"local-b", dir, at(10)}},
       {"id", dir, at(30)},
       "local-b"},
      {"two agents of the folder in threads: ambiguous",
       {{"local-a", dir, at(0), "old"}, {"local-b", dir, at(100), "older"}},
       {"id", dir, at(300)},
       std::nullopt},
      {"the thread an agent is in is not new",
       {{"local-a", dir, at(0), "id"}, {"local-b", dir, at(10)}},
       {"id", dir, at(30)},
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_rollout(c.meta, c.waiting), c.expected) << c.what;
  }
}

TEST(SessionStoreMeta, ReadsIdFolderAndCreationTimeOfTheSessionMetaLineOnly) {
  const std::string line =
      R"({"timestamp":"2026-12-15T11:05:40.621Z","type":"session_meta","payload":{"id":)"
      R"("01a27961-2763-7512-9279-a57dfbd3c114","timestamp":"2026-12-15T11:05:40.072Z",)"
      R"("cwd":"/home/dev/project","instructions":"long text"}})";
  auto meta = parse_rollout_meta(line);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->id, "01a27961-2763-7512-9279-a57dfbd3c114");
  EXPECT_EQ(meta->cwd, "/home/dev/project");
  // The payload's own timestamp (.072) counts as the creation time, not the one of the enclosing
  // line (.621), which is when the line was written.
  EXPECT_EQ(meta->created, *parse_rfc3339("2026-12-15T11:05:40.072+00:00"));
  // The same moment as a plain count, so that a mistake shared by both parses above would still
  // show.
  EXPECT_EQ(meta->created.time_since_epoch(), std::chrono::milliseconds(1'797'332'740'072LL));

  // In turn: another line type, no timestamp, an id that is a number, a time that cannot be
  // parsed, and JSON cut off midway. The last is well-formed but nested 100000 deep, where a
  // parser that recursed once per level could exhaust the stack.
  for (const std::string& bad : {
           std::string(R"({"type":"response_item","payload":{"id":"x","cwd":"/a","timestamp":)"
                       R"("2026-12-15T11:05:40Z"}})"),
           std::string(R"({"type":"session_meta","payload":{"id":"x","cwd":"/a"}})"),
           std::string(R"({"type":"session_meta","payload":{"id":7,"cwd":"/a","timestamp":)"
                       R"("2026-12-15T11:05:40Z"}})"),
           std::string(R"({"type":"session_meta","payload":{"id":"x","cwd":"/a","timestamp":)"
                       R"("yesterday"}})"),
           std::string(R"({"type":"session_meta","payload":)"),
           std::string(100000, '[') + std::string(100000, ']'),
       }) {
    // The cut keeps the 200000 brackets of the last input out of a failure message.
    EXPECT_FALSE(parse_rollout_meta(bad)) << bad.substr(0, 60);
  }
}

TEST(SessionStoreMeta, Rfc3339TimesWithAndWithoutFractionAndOffset) {
  EXPECT_EQ(parse_rfc3339("2026-12-15T12:05:40+01:00"), parse_rfc3339("2026-12-15T11:05:40Z"));
  // The fraction is a decimal part and not a count of milliseconds: ".5" is 500 ms, not 5.
  EXPECT_EQ(*parse_rfc3339("1970-01-01T00:00:01.5Z") - WallClock::time_point(), 1500ms);
  // Close to the edge: a signed 64-bit count of nanoseconds from 1970 ends on this very day,
  // shortly before midnight, and begins in September 1677.
  EXPECT_TRUE(parse_rfc3339("2262-04-11T00:00:00Z"));
  EXPECT_TRUE(parse_rfc3339("1678-01-01T00:00:00Z"));
  // A time without an offset names no single moment, so it is refused rather than taken as UTC. A
  // dot needs at least one digit after it, and nothing may follow the offset. The years out of
  // range must fail here, because converting them to nanoseconds would overflow.
  for (auto bad : {"2026-12-15", "2026-12-15T11:05:40", "2026-13-15T11:05:40Z",
                   "2026-12-15T11:05:40.Z", "2026-12-15T11:05:40Zjunk",
                   // Beyond what the clock can hold either way.
                   "2300-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "1600-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

TEST(SessionStoreFiles, FirstLineIsReadBoundedAndOnlyWhenComplete) {
  char tmpl[] = "/tmp/pavora-store-XXXXXX";
  // mkdtemp writes the final name over the X's, so the template has to be a writable array and is
  // read as the folder only afterwards.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  struct Case {
    const char* what;
    std::string content;
    // Counts the line end too: 4095 characters and a newline just fit into 4096.
    std::size_t limit;
    // Incomplete and TooLong are kept apart because an incomplete line may still be finished by
    // its writer, while one past the limit cannot become acceptable by growing. In both cases the
    // text stays empty, so no partial line gets out.
    FirstLine kind;
    std::string text;
  };
  const Case cases[] = {
      {"a whole line and more", "{\"a\":1}\n{\"b\":2}\n", 1024, FirstLine::Complete, "{\"a\":1}"},
      {"still being written", "{\"a\":", 1024, FirstLine::Incomplete, ""},
      {"empty", "", 1024, FirstLine::Incomplete, ""},
      {"longer than the limit", std::string(5000, 'x') + "\n", 4096, FirstLine::TooLong, ""},
      {"a line end just inside the limit", std::string(4095, 'x') + "\n", 4096, FirstLine::Complete,
       std::string(4095, 'x')},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path p = dir / ("rollout-" + std::to_string(n++) + ".jsonl");
    testing::write_text(p, c.content);
    auto got = read_first_line(p, c.limit);
    EXPECT_EQ(got.kind, c.kind) << c.what;
    EXPECT_EQ(got.text, c.text) << c.what;
  }
  EXPECT_EQ(read_first_line(dir / "missing.jsonl").kind, FirstLine::Unreadable);
  fs::remove_all(dir);
}

TEST(SessionStoreFiles, StoreIsCodexHomeWhenSetElseDotCodexInHome) {
  EXPECT_EQ(codex_home("/srv/codex", "/home/dev"), fs::path("/srv/codex"));
  // A variable that is set but empty counts as unset; otherwise the store would become a relative
  // path.
  EXPECT_EQ(codex_home("", "/home/dev"), fs::path("/home/dev/.codex"));
  EXPECT_EQ(codex_home(nullptr, "/home/dev"), fs::path("/home/dev/.codex"));
  EXPECT_TRUE(rollout_file_has_id("rollout-2026-12-15T11-05-40-01a2-7512.jsonl", "01a2-7512"));
  // The id has to be a whole trailing part of the name, with a dash before it, so a longer id that
  // merely ends the same way does not match.
  EXPECT_FALSE(rollout_file_has_id("rollout-2026-12-15T11-05-40-x01a2-7512.jsonl", "01a2-7512"));
  EXPECT_FALSE(rollout_file_has_id("rollout-01a2-7512.json", "01a2-7512"));
}

// The watcher end to end: a stand-in agent that prints no id, and rollout files the test writes
// into a scratch store where the agent would.
class SessionStoreWatchTest : public EngineTest {
 protected:
  // The base set-up goes first, as the store is placed under its scratch root. The variables must
  // be in place before a test starts an agent. The store folder itself is not made here; the tests
  // create it when they write their first rollout.
  void SetUp() override {
    EngineTest::SetUp();
    ::setenv("PVR_FAKE_CODEX_ID", "none", 1);
    store_ = root_ / "codex-home";
    ::setenv("CODEX_HOME", store_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CODEX_HOME");
    EngineTest::TearDown();
  }

  // Passing a thread id makes the session a resumed one; without it the agent has to learn its id
  // from the store.
  Session start(const std::string& id, std::optional<std::string> codex_id = std::nullopt) {
    Session s = make_session(id);
    s.codex_id = std::move(codex_id);
    {
      // The session is listed before its agent starts, since a learned id is looked up in this
      // list. The inner block releases the mutex before the spawn, so starting the agent never
      // runs with it held.
      std::lock_guard lock(state_->sessions_mu);
      state_->sessions.push_back(s);
    }
    spawn_session_pty(app_, state_, s, s.codex_id.has_value());
    // This is a copy from the time of the start: its codex_id does not change later, so tests ask
    // stored_id instead.
    return s;
  }
  std::optional<std::string> stored_id(const std::string& id) {
    // The id can change while a test polls, so it is copied out under the lock; the pointer into
    // the vector must not outlive it. An unknown session and one without an id both give nullopt.
    std::lock_guard lock(state_->sessions_mu);
    const Session* s = find_session(state_->sessions, id);
    return s ? s->codex_id : std::nullopt;
  }
  // Writes a rollout the way the agent does: in today's folder, first line the session_meta.
  // `sessions` is where the store's day folders go (a staging copy, to appear all at once).
  fs::path write_rollout(const std::string& thread, const std::string& cwd,
                         WallClock::time_point created, const std::string& rest = "",
                         const fs::path& sessions = {}) {
    // The folder follows today's local date whatever `created` says, so a thread dated an hour or
    // a minute back still lies where new ones are looked for.
    const std::time_t tt = WallClock::to_time_t(WallClock::now());
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    char day[32];
    std::snprintf(day, sizeof day, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    const fs::path folder = (sessions.empty() ? store_ / "sessions" : sessions) / day;
    fs::create_directories(folder);
    // The creation time is written in UTC with milliseconds, so it is split in two: 1797332740072
    // gives 1797332740 seconds for the calendar fields and 072 for the fraction. Tests with
    // threads 100 ms apart rely on that fraction.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(created.time_since_epoch()).count();
    const std::time_t ct = ms / 1000;
    std::tm ctm{};
    ::gmtime_r(&ct, &ctm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", ctm.tm_year + 1900,
                  ctm.tm_mon + 1, ctm.tm_mday, ctm.tm_hour, ctm.tm_min, ctm.tm_sec,
                  static_cast<long long>(ms % 1000));
    // The time in the name is fixed and contradicts the payload on purpose of no test: what
    // varies, and what identifies the file, is the thread id at its end.
    const fs::path file = folder / ("rollout-2026-01-01T00-00-00-" + thread + ".jsonl");
    Json meta = Json::object();
    meta["type"] = "session_meta";
    meta["payload"] = Json{{"id", thread}, {"timestamp", stamp}, {"cwd", cwd}};
    testing::write_text(file, meta.dump() + "\n" + rest);
    return file;
  }
  static std::string answer(const std::string& text) {
    Json line = Json::object();
    line["type"] = "response_item";
    line["payload"] =
        Json{{"type", "message"},
             {"role", "assistant"},
             {"content", Json::array({Json{{"type", "output_text"}, {"text", text}}})}};
    // Dumping escapes line ends inside the text, so even an answer of several lines stays one line
    // of the transcript.
    return line.dump() + "\n";
  }

  fs::path store_;
};

TEST_F(SessionStoreWatchTest, FreshAgentLearnsItsIdFromItsNewThreadAndFollowsItsTranscript) {
  const Session s = start("local-1");
  std::this_thread::sleep_for(300ms);
  // Neither a thread of another folder nor one created before the start is this agent's.
  write_rollout("11111111-1111-1111-1111-111111111111", (root_ / "elsewhere").string(),
                WallClock::now());
  // Right folder, but created a minute before the agent started.
  write_rollout("22222222-2222-2222-2222-222222222222", work_.string(), WallClock::now() - 60s);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(stored_id(s.internal_id), std::nullopt);

  const std::string thread = "01a27961-2763-7512-9279-a57dfbd3c114";
  const fs::path file =
      write_rollout(thread, work_.string(), WallClock::now(), answer("[PVR_RUN] echo hello"));
  ASSERT_TRUE(app_->wait_for([&] { return stored_id(s.internal_id) == thread; }, 5s));
  EXPECT_EQ(read_sessions_from_disk().at(0).codex_id, thread);
  // One event for one learned id: the two foreign threads above caused none.
  EXPECT_EQ(app_->events_named("sessions-updated").size(), 1u);

  // The thread began with this agent: its transcript is read from the start, then followed.
  ASSERT_TRUE(app_->wait_for([&] { return !app_->events_named("agent-run-request").empty(); }, 5s));
  {
    std::ofstream out(file, std::ios::app);
    // One answer of three lines. The second gives a command although a bullet stands before the
    // marker; in the third the marker follows ordinary words, so it is only a mention.
    out << answer("Sure.\n  • [PVR_RUN] make test\nand [PVR_RUN] not this");
  }
  ASSERT_TRUE(
      app_->wait_for([&] { return app_->events_named("agent-run-request").size() >= 2; }, 5s));
  // Leaves time for a wrong third request to arrive before the exact count is checked.
  std::this_thread::sleep_for(600ms);
  const auto requests = app_->events_named("agent-run-request");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].payload, (Json{{"command", "echo hello"}, {"internalId", s.internal_id}}));
  EXPECT_EQ(requests[1].payload, (Json{{"command", "make test"}, {"internalId", s.internal_id}}));

  // A page loaded now learns what the events told the earlier one.
  EXPECT_EQ(followed_transcripts(), std::vector<std::string>{s.internal_id});
  kill_session_pty(*state_, s.internal_id);
  EXPECT_TRUE(app_->wait_for([] { return followed_transcripts().empty(); }, 5s));
}

// An agent in a conversation that began several more before the store was next looked at (the
// user typed "/new" twice in quick succession) ends in the newest, whatever order the folder
// lists them in.
TEST_F(SessionStoreWatchTest, AnAgentThatBeganSeveralThreadsAtOnceEndsInTheNewest) {
  const Session s = start("local-1", "01a27d91-0000-7000-8000-000000000000");
  std::this_thread::sleep_for(300ms);
  // The files are prepared outside the store and then moved in with a single rename, so the
  // watcher cannot see some of them without the others. Both places are under the same root, which
  // keeps the rename within one file system.
  const fs::path staging = root_ / "staging";
  const auto now = WallClock::now();
  const std::vector<std::string> threads = {
      "01a27d91-0000-7000-8000-000000000003", "01a27d91-0000-7000-8000-000000000001",
      "01a27d91-0000-7000-8000-000000000004", "01a27d91-0000-7000-8000-000000000002"};
  fs::path day;
  for (const auto& thread : threads) {
    // The last digit sets the age: the thread ending in 4 is created 400 ms after `now` and is the
    // newest, though it is written third.
    const int n = thread.back() - '0';
    day = write_rollout(thread, work_.string(), now + n * 100ms, "", staging).parent_path();
  }
  const fs::path target = store_ / "sessions" / fs::relative(day, staging);
  // Only the parent is created, so that the day folder itself arrives with the rename, already
  // full.
  fs::create_directories(target.parent_path());
  fs::rename(day, target);

  const std::string newest = "01a27d91-0000-7000-8000-000000000004";
  ASSERT_TRUE(app_->wait_for([&] { return stored_id(s.internal_id) == newest; }, 5s))
      << stored_id(s.internal_id).value_or("none");
  // The id must also stay: a later look at the store must not move the agent back to one of the
  // older threads.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(stored_id(s.internal_id), newest);
  EXPECT_EQ(read_sessions_from_disk().at(0).codex_id, newest);
}

TEST_F(SessionStoreWatchTest, TwoAgentsOfOneFolderStartedCloseTogetherGetNoId) {
  const Session a = start("local-1");
  // Started right after the first, so the thread below could belong to either one, as in the
  // ambiguous cases of the matching table.
  const Session b = start("local-2");
  std::this_thread::sleep_for(200ms);
  write_rollout("33333333-3333-3333-3333-333333333333", work_.string(), WallClock::now());
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(stored_id(a.internal_id), std::nullopt);
  EXPECT_EQ(stored_id(b.internal_id), std::nullopt);
  EXPECT_TRUE(app_->events_named("sessions-updated").empty());
}

TEST_F(SessionStoreWatchTest, StoppedAgentStopsWaitingAndResumedAgentFollowsOnlyNewLines) {
  const Session gone = start("local-1");
  kill_session_pty(*state_, gone.internal_id);
  // Gives the watcher time to drop the stopped agent before a thread that would have fitted it
  // appears.
  std::this_thread::sleep_for(700ms);
  write_rollout("44444444-4444-4444-4444-444444444444", work_.string(), WallClock::now());
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(stored_id(gone.internal_id), std::nullopt);

  // A resumed conversation: what its transcript already holds was answered in an earlier run.
  const std::string thread = "55555555-5555-5555-5555-555555555555";
  const fs::path file = write_rollout(thread, work_.string(), WallClock::now() - 3600s,
                                      answer("[PVR_RUN] old command"));
  const Session resumed = start("local-2", thread);
  // The follower must have passed the existing lines before more are added; a line appended too
  // early would count as part of the earlier run and be skipped.
  std::this_thread::sleep_for(1200ms);
  {
    std::ofstream out(file, std::ios::app);
    out << answer("[PVR_RUN] new command");
  }
  ASSERT_TRUE(app_->wait_for([&] { return !app_->events_named("agent-run-request").empty(); }, 5s));
  std::this_thread::sleep_for(500ms);
  const auto requests = app_->events_named("agent-run-request");
  // Just the new command: the old one was in the file when following began.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].payload["command"], "new command");
  EXPECT_EQ(requests[0].payload["internalId"], resumed.internal_id);

  // The page hears when following starts, and when it ends with the agent.
  kill_session_pty(*state_, resumed.internal_id);
  ASSERT_TRUE(
      app_->wait_for([&] { return app_->events_named("agent-transcript").size() >= 2; }, 5s));
  const auto notices = app_->events_named("agent-transcript");
  // Both notices belong to the resumed agent, as the first one was stopped before it had a
  // transcript.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].payload, (Json{{"following", true}, {"internalId", resumed.internal_id}}));
  EXPECT_EQ(notices[1].payload, (Json{{"following", false}, {"internalId", resumed.internal_id}}));
}

// A transcript cut short or written anew while followed is read from its start, and a line the
// old file left unfinished is not glued to the first line of the new one.
TEST_F(SessionStoreWatchTest, ATranscriptWrittenAnewIsReadWholeFromItsStart) {
  const std::string thread = "66666666-6666-6666-6666-666666666666";
  // The padding makes the old file longer than its replacement, so after the rewrite the file ends
  // before the place already read up to.
  const fs::path file = write_rollout(thread, work_.string(), WallClock::now() - 3600s,
                                      answer("[PVR_RUN] old command " + std::string(4096, 'x')));
  const Session s = start("local-1", thread);
  // Following has to have begun first, or "before" would be taken for old content.
  ASSERT_TRUE(app_->wait_for([&] { return !app_->events_named("agent-transcript").empty(); }, 5s));
  {
    std::ofstream out(file, std::ios::app);
    out << answer("[PVR_RUN] before");
    out << R"({"type":"response_item","payload":{"type":"mess)";  // still being written
  }
  ASSERT_TRUE(app_->wait_for([&] { return !app_->events_named("agent-run-request").empty(); }, 5s));
  std::this_thread::sleep_for(500ms);  // the follower has read the unfinished line by now
  // If the unfinished piece were kept and joined to this line, the result would not be valid JSON
  // and "after" would be lost.
  testing::write_text(file, answer("[PVR_RUN] after"));
  ASSERT_TRUE(
      app_->wait_for([&] { return app_->events_named("agent-run-request").size() >= 2; }, 5s));
  const auto requests = app_->events_named("agent-run-request");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].payload["command"], "before");
  EXPECT_EQ(requests[1].payload["command"], "after");
  kill_session_pty(*state_, s.internal_id);
}

// Local time half an hour before midnight, and tomorrow a day of 23 hours (the clock goes
// forward at 2:00): every day from the start on is looked in, the short one too.
TEST_F(SessionStoreWatchTest, AThreadOfADayOfTwentyThreeHoursIsFound) {
  // A search that stepped by 86400 seconds from 23:30 would land at 0:30 on the day after tomorrow
  // and miss tomorrow's folder altogether. The zone is therefore computed from the current time,
  // so the test meets this case whenever it runs.
  const std::time_t now = std::time(nullptr);
  const long tod = static_cast<long>(now % 86400);
  // At 10:00 UTC this gives 84600 - 36000 = 48600 seconds, or 13.5 hours. That is over 12, so a
  // day is taken off, leaving -37800: local time is 10:30 behind UTC, which is 23:30 of the day
  // before.
  long offset = ((23 * 3600 + 30 * 60 - tod) % 86400 + 86400) % 86400;  // local - UTC
  if (offset > 12 * 3600) offset -= 86400;
  const std::time_t tomorrow = now + offset + 86400;  // as UTC fields: tomorrow's local date
  std::tm tm{};
  ::gmtime_r(&tomorrow, &tm);
  // With that offset and a tomorrow whose tm_yday is 349, the text is "STD+10:30DST,349/2,164/3".
  // Day numbers in this form of rule count from 0, as tm_yday does. Seconds of the offset are
  // dropped, which moves local time by less than a minute and keeps it within hour 23.
  char zone[96];
  // POSIX zones count west of Greenwich as positive.
  std::snprintf(zone, sizeof zone, "STD%c%02ld:%02ldDST,%d/2,%d/3", offset > 0 ? '-' : '+',
                std::labs(offset) / 3600, std::labs(offset) % 3600 / 60, tm.tm_yday,
                (tm.tm_yday + 180) % 365);
  // The fixture restores TZ at the end of the test.
  ::setenv("TZ", zone, 1);
  ::tzset();
  std::tm local{};
  ::localtime_r(&now, &local);
  ASSERT_EQ(local.tm_hour, 23) << zone;
  // 25 hours after 23:30 is 0:30 on ordinary days, but 1:30 when an hour is skipped between, so
  // hour 1 proves that the rule took effect.
  const std::time_t later = now + 86400 + 3600;
  std::tm next{};
  ::localtime_r(&later, &next);
  ASSERT_EQ(next.tm_hour, 1) << zone << ": tomorrow is not a short day";

  const Session s = start("local-1");
  std::this_thread::sleep_for(300ms);
  // Written after midnight: in tomorrow's folder.
  const std::time_t noon = now + 12 * 3600;
  // Twelve hours on is around midday tomorrow, far enough from either midnight that the skipped
  // hour cannot change the date.
  std::tm day{};
  ::localtime_r(&noon, &day);
  char name[32];
  std::snprintf(name, sizeof name, "%04d/%02d/%02d", day.tm_year + 1900, day.tm_mon + 1,
                day.tm_mday);
  const std::string thread = "77777777-7777-7777-7777-777777777777";
  const fs::path staging = root_ / "staging";
  // The helper files by today's date, so the rollout is written aside and then moved into
  // tomorrow's folder, complete from the moment it appears.
  const fs::path file = write_rollout(thread, work_.string(), WallClock::now(), "", staging);
  const fs::path folder = store_ / "sessions" / name;
  fs::create_directories(folder);
  fs::rename(file, folder / file.filename());
  EXPECT_TRUE(app_->wait_for([&] { return stored_id(s.internal_id) == thread; }, 5s));
}

TEST_F(SessionStoreWatchTest, ALinkedRolloutIsFollowedOnlyToARegularFileInTheStore) {
  const fs::path day = store_ / "sessions" / "2026" / "01" / "02";
  const fs::path elsewhere = store_ / "sessions" / "2025" / "12" / "31";
  fs::create_directories(day);
  fs::create_directories(elsewhere);
  // The id inside is "x" for each target, so the thread can be recognised only by the name of the
  // link.
  const std::string meta_line = [&] {
    Json meta = Json::object();
    meta["type"] = "session_meta";
    meta["payload"] = Json{{"id", "x"}, {"timestamp", "2026-01-02T00:00:00Z"}, {"cwd", work_}};
    return meta.dump() + "\n";
  }();
  struct Case {
    const char* what;
    std::string thread;
    // Called inside the loop, so each target comes into being just before its own case runs.
    std::function<fs::path()> make_target;  // empty path: the link's target is left missing
    bool followed;
  };
  const Case cases[] = {
      {"a regular file in another day folder", "a0000000-0000-0000-0000-000000000001",
       [&] {
         testing::write_text(elsewhere / "moved-1.jsonl", meta_line);
         return elsewhere / "moved-1.jsonl";
       },
       true},
      {"a regular file outside the store", "a0000000-0000-0000-0000-000000000002",
       [&] {
         testing::write_text(root_ / "outside.jsonl", meta_line);
         return root_ / "outside.jsonl";
       },
       false},
      {"a fifo in the store", "a0000000-0000-0000-0000-000000000003",
       [&] {
         // A plain open of a fifo for reading blocks until a writer comes, and none does here, so
         // a follower that opened it that way would hang.
         const fs::path fifo = elsewhere / "fifo.jsonl";
         ::mkfifo(fifo.c_str(), 0600);
         return fifo;
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path target = c.make_target();
    const fs::path link = day / ("rollout-2026-01-02T00-00-00-" + c.thread + ".jsonl");
    fs::create_symlink(target, link);
    const std::string id = "local-" + std::to_string(++n);
    // Events pile up over the cases; those before this index belong to earlier ones.
    const auto seen = app_->events().size();
    start(id, c.thread);
    std::this_thread::sleep_for(1200ms);
    // Appended through the target's own path, after following has begun, so it counts as new. The
    // temporary stream closes at the end of the statement, which flushes the line.
    if (c.followed) std::ofstream(target, std::ios::app) << answer("[PVR_RUN] echo " + id);
    const auto heard = [&](std::string_view name) {
      std::vector<Json> out;
      const auto all = app_->events();
      for (std::size_t i = seen; i < all.size(); ++i) {
        if (all[i].name == name && all[i].payload["internalId"] == id) {
          out.push_back(all[i].payload);
        }
      }
      return out;
    };
    if (c.followed) {
      ASSERT_TRUE(app_->wait_for([&] { return !heard("agent-run-request").empty(); }, 5s))
          << c.what;
      EXPECT_EQ(heard("agent-run-request")[0]["command"], "echo " + id) << c.what;
      EXPECT_EQ(heard("agent-transcript"),
                (std::vector<Json>{Json{{"following", true}, {"internalId", id}}}))
          << c.what;
    } else {
      // A refused link is silent: the page is not even told that following started.
      EXPECT_TRUE(heard("agent-transcript").empty()) << c.what;
      EXPECT_TRUE(heard("agent-run-request").empty()) << c.what;
    }
    kill_session_pty(*state_, id);
  }
}

}  // namespace
}  // namespace pavora::engine
