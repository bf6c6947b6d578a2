/*
 * Exercises the session store on real files: lists are written, read back, damaged or blocked, and
 * the tests then look at the folder and the log. Writes finish on another thread, so the two
 * helpers flush before the disk is inspected, while a read through the store waits for pending
 * writes itself. The later fixture tests create sessions from a payload and check the stored
 * record, the events and the agent's arguments against each other. Timestamps and unique
 * milliseconds are plain functions, tested without the fixture.
 */
#include "engine/store.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <set>

#include "engine/agent.hpp"
#include "engine/agent_input.hpp"
#include "engine/json_input.hpp"
#include "engine/unique_id.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

using namespace std::chrono_literals;

using testing::EngineTest;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

using StoreTest = EngineTest;

// Lists are written on a thread of their own: what a test inspects on disk waits for them.
fs::path sessions_file() {
  // When a test writes the file itself through this path, the flush also keeps an earlier queued
  // list from landing on top of the test's text.
  flush_sessions_to_disk();
  return app_data_dir() / "sessions.json";
}

// Returns bare file names, not full paths. With the error_code a folder that cannot be opened
// gives an empty list instead of an exception. The order of directory entries is unspecified, so
// callers search the result or compare it whole only when they expect a single entry.
std::vector<fs::path> files_in(const fs::path& dir) {
  flush_sessions_to_disk();
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  return out;
}

TEST(Timestamps, FractionHasAsFewDigitsAsTheTimeNeeds) {
  using namespace std::chrono;
  // The base time falls on a whole second, so every fraction digit in the expected texts comes
  // from the offset.
  const auto base = sys_days{year{2025} / January / 31} + 9h + 5min + 7s;
  struct Case {
    system_clock::duration offset;
    const char* text;
  };
  // Fraction digits come in groups of three: 100ms gives ".100" and not ".1", and a zero fraction
  // drops the point too. The nine-digit row needs a system clock that ticks in nanoseconds, since
  // a coarser one would lose the last digits in the cast.
  for (auto [offset, text] : std::vector<Case>{
           {0ms, "2025-01-31T09:05:07+00:00"},
           {123ms, "2025-01-31T09:05:07.123+00:00"},
           {duration_cast<system_clock::duration>(123456us), "2025-01-31T09:05:07.123456+00:00"},
           {duration_cast<system_clock::duration>(123456789ns),
            "2025-01-31T09:05:07.123456789+00:00"},
           {100ms, "2025-01-31T09:05:07.100+00:00"},
       }) {
    EXPECT_EQ(format_iso(base + offset), text);
  }
  // Five seconds before the epoch would be -5000 ms; the result is held at 0.
  EXPECT_EQ(epoch_millis(system_clock::time_point{} - 5s), 0u);
}

TEST_F(StoreTest, MissingFileReadsEmptyAndFirstWriteCreatesFolderAndFile) {
  EXPECT_TRUE(read_sessions_from_disk().empty());
  // An empty list is still written, as "[]", so the file exists from the first write on.
  write_sessions_to_disk({});
  EXPECT_EQ(read_text(sessions_file()), "[]");
}

TEST_F(StoreTest, WritesPrettyPrintedRecordsInKeyOrderAndReadsThemBack) {
  Session s = make_session("local-1");
  s.codex_id = "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b";
  write_sessions_to_disk({s, make_session("local-2")});
  const std::string text = read_text(sessions_file());
  // These 40 characters fix the two-space indent, the four-space key indent and internal_id as the
  // first key.
  EXPECT_EQ(text.substr(0, 40), "[\n  {\n    \"internal_id\": \"local-1\",\n    ");
  EXPECT_NE(text.back(), '\n');
  EXPECT_LT(text.find("\"codex_id\""), text.find("\"label\""));
  // This pair shows that the keys are not sorted by name: alphabetically, stream_errors_only would
  // come before stream_interval_ms.
  EXPECT_LT(text.find("\"stream_interval_ms\""), text.find("\"stream_errors_only\""));
  auto back = read_sessions_from_disk();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], s);
  EXPECT_FALSE(back[1].codex_id);
  // A session without an id keeps the key with a null value, which reads back as an empty
  // optional.
  EXPECT_NE(text.find("\"codex_id\": null"), std::string::npos);
}

TEST_F(StoreTest, OptionalKeysTakeDefaultsAndUnknownKeysVanishOnWrite) {
  fs::create_directories(app_data_dir());
  // codex_id and the tab and stream settings are left out here, as in a record that holds only the
  // basic keys, and "extra" is a key that Session has no place for.
  write_text(sessions_file(), R"([{"internal_id":"local-1","label":"l","created_at":"c",
    "last_used_at":"u","working_dir":"/w","mode":"normal","auto_bootstrap":true,
    "search_enabled":false,"extra":1}])");
  auto list = read_sessions_from_disk();
  ASSERT_EQ(list.size(), 1u);
  const Session& s = list[0];
  EXPECT_FALSE(s.codex_id);
  EXPECT_FALSE(s.auto_run_tabs);
  EXPECT_FALSE(s.run_tabs_instructed);
  EXPECT_FALSE(s.stream_run_output);
  EXPECT_EQ(s.stream_interval_ms, 4000u);
  EXPECT_FALSE(s.stream_errors_only);
  write_sessions_to_disk(list);
  EXPECT_EQ(read_text(sessions_file()).find("extra"), std::string::npos);
}

TEST_F(StoreTest, AnyInvalidRecordMakesTheWholeFileReadEmpty) {
  // The closing brace is left off so that a row can append one more key before adding "}]". Used
  // without it, the same text serves as a list that breaks off in the middle.
  const std::string good = R"({"internal_id":"local-1","label":"l","created_at":"c",
    "last_used_at":"u","working_dir":"/w","mode":"normal","auto_bootstrap":true,
    "search_enabled":false)";
  fs::create_directories(app_data_dir());
  // In the row with the interval of -1 the first record is valid, yet the result must be empty: a
  // bad record is not skipped to save its neighbours. The other rows cover a wrong top-level type,
  // a non-object entry, a fraction, a number as id and a record without "mode".
  for (const std::string& text : std::vector<std::string>{
           std::string(""),
           std::string("{}"),
           std::string("[1]"),
           std::string("[") + good,
           "[" + good + "}," + good + R"(,"stream_interval_ms":-1}])",
           "[" + good + R"(,"stream_interval_ms":1.5}])",
           "[" + good + R"(,"codex_id":7}])",
           std::string(R"([{"internal_id":"local-1","label":"l","created_at":"c","last_used_at":"u",
              "working_dir":"/w","auto_bootstrap":true,"search_enabled":false}])"),
           // An unknown key nested past the limit: refused before parsing.
           "[" + good + R"(,"extra":)" + std::string(60000, '[') + std::string(60000, ']') + "}]",
       }) {
    write_text(sessions_file(), text);
    EXPECT_TRUE(read_sessions_from_disk().empty()) << text;
  }
  // The same base record, properly closed, is accepted, so the refusals above come from what each
  // row added or left out.
  write_text(sessions_file(), "[" + good + "}]");
  EXPECT_EQ(read_sessions_from_disk().size(), 1u);
}

TEST_F(StoreTest, UnreadableFileIsSetAsideBeforeTheFirstWriteReplacesIt) {
  fs::create_directories(app_data_dir());
  const std::string damaged = R"([{"internal_id":"local-1","label":"precious")";
  write_text(sessions_file(), damaged);
  // No read comes first: the write itself has to notice that the existing file is damaged and move
  // it away.
  write_sessions_to_disk({make_session("local-2")});

  std::vector<fs::path> bad;
  // The part after "bad-" is not known in advance, so the file is found by its prefix and its real
  // name is then used in the expected log line.
  for (auto& name : files_in(app_data_dir())) {
    if (name.string().starts_with("sessions.json.bad-")) bad.push_back(name);
  }
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(read_text(app_data_dir() / bad[0]), damaged);
  EXPECT_TRUE(has_log_line("warning " + (app_data_dir() / "sessions.json").string() +
                           " is not a list of sessions (invalid JSON): moved to " +
                           (app_data_dir() / bad[0]).string()));
  EXPECT_EQ(read_sessions_from_disk().size(), 1u);

  write_sessions_to_disk({});  // the file is ours now: nothing more is set aside
  int count = 0;
  // The trailing dot keeps sessions.json itself out of the count. Each match adds 1, so a total of
  // 1 means that only the file set aside earlier is there.
  for (auto& name : files_in(app_data_dir())) count += name.string().starts_with("sessions.json.");
  EXPECT_EQ(count, 1);
}

// One record holding bytes that are not UTF-8 (a path from the file system) never keeps the
// list off the disk: the others are stored exactly, that one with U+FFFD for the bad bytes.
TEST_F(StoreTest, ARecordThatIsNotUtf8NeverStopsTheListFromBeingWritten) {
  Session odd = make_session("local-2");
  // The byte 0xFF cannot occur in UTF-8. It is read back below as the three bytes EF BF BD, the
  // encoding of U+FFFD.
  odd.working_dir = "/work/r\xff";
  const std::vector<Session> list = {make_session("local-1"), odd, make_session("local-3")};
  write_sessions_to_disk(list);
  auto back = read_sessions_from_disk();
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], list[0]);
  EXPECT_EQ(back[1].working_dir, "/work/r\xEF\xBF\xBD");
  EXPECT_EQ(back[2], list[2]);

  // And the next change is stored as well.
  std::vector<Session> changed = list;
  // The copy is taken from the original list and not from what was read back, so it still holds
  // the bad byte and the second write has to replace it again.
  changed[2].label = "renamed";
  write_sessions_to_disk(changed);
  ASSERT_EQ(read_sessions_from_disk().size(), 3u);
  EXPECT_EQ(read_sessions_from_disk()[2].label, "renamed");
}

// The list read at start-up is empty when the file cannot be read as one; the log says why,
// without quoting the file, which may hold a secret.
TEST_F(StoreTest, AFileThatIsNotAListIsReadAsEmptyAndTheLogSaysWhy) {
  fs::create_directories(app_data_dir());
  const fs::path file = app_data_dir() / "sessions.json";
  struct Case {
    std::string text;  // empty: a folder in the file's place
    std::string reason;
  };
  // The 300 open brackets are also unfinished JSON, but the expected reason is the depth, so that
  // limit has to be reported first. The marker "hunter2" sits in two of the texts so that a quoted
  // file would show up in the log.
  for (const auto& c : std::vector<Case>{
           {"[{\"internal_id\":\"local-1\",\"label\":\"hunter2", "invalid JSON"},
           {std::string(300, '['), std::string(kJsonTooDeep)},
           {R"([{"internal_id":"hunter2"}])", "not a list of sessions"},
           {"", file.string() + " is not a regular file"},
       }) {
    SCOPED_TRACE(c.reason);
    // The previous row may have left a file or a folder here; remove_all clears both and accepts a
    // missing path.
    fs::remove_all(file);
    if (c.text.empty()) {
      fs::create_directories(file);
    } else {
      write_text(file, c.text);
    }
    EXPECT_TRUE(read_sessions_from_disk().empty());
    EXPECT_TRUE(has_log_line("warning " + file.string() + " could not be read (" + c.reason +
                             "); no sessions are listed, and the file is moved aside at the "
                             "next change"));
    for (const auto& line : log_lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos);
  }
}

// A list the disk refuses (here, one larger than the process may write) leaves the stored
// list as it was, and the failure is logged rather than lost.
TEST_F(StoreTest, AListTheDiskRefusesKeepsTheOldFileAndIsLogged) {
  write_sessions_to_disk({make_session("local-1")});
  const std::string before = read_text(sessions_file());
  // Fifty records pass the 4096-byte limit set below once each takes 82 bytes (50 * 82 = 4100),
  // and the quoted key names alone need more than that.
  std::vector<Session> big;
  for (int i = 0; i < 50; ++i) big.push_back(make_session("local-" + std::to_string(i)));

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process can raise the soft one
  // again without special rights.
  small.rlim_cur = 4096;
  // By default SIGXFSZ ends the process. While it is ignored, the oversized write fails with EFBIG
  // instead, which gives the "File too large" in the log.
  auto* const old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  write_sessions_to_disk(big);
  // The write must finish while the small limit is in force. Without this flush the writer thread
  // could run after the limit is restored and store the big list.
  flush_sessions_to_disk();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(read_text(sessions_file()), before);
  EXPECT_TRUE(has_log_line("error Failed to write " + (app_data_dir() / "sessions.json").string() +
                           ": write failed: File too large"));
}

TEST_F(StoreTest, WriteReplacesTheFileThroughRenameAndLeavesNoTemporaryFile) {
  write_sessions_to_disk({make_session("local-1")});
  struct stat before {};
  // sessions_file() flushes first, so this inode belongs to the first list; otherwise both writes
  // could be pending and there would be nothing to compare.
  ASSERT_EQ(::stat(sessions_file().c_str(), &before), 0);
  write_sessions_to_disk({make_session("local-1"), make_session("local-2")});
  struct stat after {};
  ASSERT_EQ(::stat(sessions_file().c_str(), &after), 0);
  // A new inode: the old file was never opened for writing, so a crash cannot leave it torn.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(files_in(app_data_dir()), std::vector<fs::path>{"sessions.json"});
}

TEST_F(StoreTest, ManyQuickChangesEndWithTheLastListOnDisk) {
  std::vector<Session> list;
  // Each list is one session longer than the one before. Whether the ones in between reach the
  // disk is not checked, only that the 200-entry list is there at the end.
  for (int i = 0; i < 200; ++i) {
    list.push_back(make_session("local-" + std::to_string(i)));
    write_sessions_to_disk(list);
  }
  EXPECT_EQ(read_sessions_from_disk(), list);  // a read waits for this process's own writes
  EXPECT_EQ(files_in(app_data_dir()), std::vector<fs::path>{"sessions.json"});
}

TEST(UniqueMillis, TakesTheNextFreeMillisecond) {
  // The calls share this counter, so their order matters: each result depends on the value handed
  // out before it.
  std::atomic<std::uint64_t> last{0};
  EXPECT_EQ(unique_millis(100, last, nullptr), 100u);
  EXPECT_EQ(unique_millis(100, last, nullptr), 101u);  // same millisecond
  EXPECT_EQ(unique_millis(90, last, nullptr), 102u);   // clock went back
  auto taken = [](std::uint64_t ms) { return ms == 200 || ms == 201; };
  // The last value is 102, so 200 would be free by the counter, but the predicate claims 200 and
  // 201 and the search moves on to 202. A null predicate skips this check.
  EXPECT_EQ(unique_millis(200, last, taken), 202u);
  EXPECT_EQ(unique_millis(500, last, nullptr), 500u);
}

TEST_F(StoreTest, CreationStoresAnnouncesAndStartsTheAgent) {
  StartSessionPayload p;
  p.label = "demo";
  p.working_dir = work_.string();
  p.mode = "normal";
  p.stream_interval_ms = 100;  // not raised here
  auto r = create_session_from_payload(app_, state_, p);
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.internal_id);
  EXPECT_FALSE(r.error);
  const std::string id = *r.internal_id;
  EXPECT_TRUE(id.starts_with("local-"));
  EXPECT_TRUE(has_log_line("info start_new_session label=demo dir=" + work_.string() +
                           " mode=normal search=false resume=false"));

  auto stored = read_sessions_from_disk();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].internal_id, id);
  EXPECT_EQ(stored[0].stream_interval_ms, 100u);
  // Both fields must hold the same text; two separate clock readings could differ in the fraction.
  EXPECT_EQ(stored[0].created_at, stored[0].last_used_at);
  EXPECT_FALSE(stored[0].run_tabs_instructed);

  auto updates = app_->events_named("sessions-updated");
  ASSERT_EQ(updates.size(), 1u);
  // The announced list is compared with the one read from disk, so listeners and the file must
  // agree on the new session.
  EXPECT_EQ(updates[0].payload, Json({{"sessions", to_json(stored)}}));
  // The agent's reset comes before the announcement, and its output follows ("session-status"
  // runs beside them).
  auto events = app_->events();
  // These events have no fixed place among the others, so they are taken out of this local copy
  // before positions are checked.
  std::erase_if(events, [](const auto& e) { return e.name == "session-status"; });
  // At least two, not exactly two, because agent output may already have been recorded.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].name, "terminal-reset");
  EXPECT_EQ(events[0].payload, Json({{"internalId", id}}));
  EXPECT_TRUE(app_->wait_for_output(id, "cursor answer: yes"));
}

TEST_F(StoreTest, CreationWithAnIdResumesIt) {
  StartSessionPayload p;
  p.label = "again";
  p.working_dir = work_.string();
  p.mode = "normal";
  p.codex_id = "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b";
  auto r = create_session_from_payload(app_, state_, p);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(has_log_line("info start_new_session label=again dir=" + work_.string() +
                           " mode=normal search=false resume=true"));
  // The argument events are read only after the agent has reported "cpr"; read sooner, the list
  // could still be incomplete.
  ASSERT_TRUE(wait_for_agent_event("cpr"));
  std::vector<std::string> args;
  for (auto& e : agent_events("arg")) args.push_back(e.data);
  EXPECT_EQ(args, (std::vector<std::string>{"resume", *p.codex_id, "-C", work_.string()}));
  EXPECT_EQ(read_sessions_from_disk()[0].codex_id, p.codex_id);
}

TEST_F(StoreTest, AFirstMessageTheTerminalCannotTakeIsRefusedBeforeAnythingIsMade) {
  StartSessionPayload p;
  p.label = "long";
  p.working_dir = work_.string();
  p.mode = "normal";
  p.auto_bootstrap = true;
  // One byte over the limit is the shortest message that must be refused.
  p.bootstrap_prompt = std::string(kMaxAgentMessage + 1, 'x');
  auto r = create_session_from_payload(app_, state_, p);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.internal_id);
  EXPECT_EQ(r.error, "First message too long: " + std::to_string(kMaxAgentMessage + 1) +
                         " bytes, at most " + std::to_string(kMaxAgentMessage));
  // The refusal has to come before the session is stored or announced, so neither trace may exist.
  EXPECT_TRUE(read_sessions_from_disk().empty());
  EXPECT_TRUE(app_->events_named("sessions-updated").empty());
}

TEST_F(StoreTest, CreationsInOneMillisecondGetDistinctIds) {
  ::setenv("PATH", root_.c_str(), 1);  // no agent to start: creations run back to back
  StartSessionPayload p;
  p.label = "x";
  p.working_dir = work_.string();
  p.mode = "normal";
  std::set<std::string> ids;
  // The set drops duplicates, so 50 entries after 50 creations means that no id was repeated. An
  // agent that cannot start does not undo the creation: each call still returns an id, and all 50
  // records are stored.
  for (int i = 0; i < 50; ++i)
    ids.insert(*create_session_from_payload(app_, state_, p).internal_id);
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_EQ(read_sessions_from_disk().size(), 50u);
}

}  // namespace
}  // namespace pavora::engine
