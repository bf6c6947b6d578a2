/*
 * Checks where the engine keeps its data, cache and log folders, and how it writes, reads, limits
 * and removes the logs in them. The terminal log tests write through append_log() or an
 * OutputLogAppender and read back through the log functions or straight from disk; log_path()
 * decides which ids have a file at all. The renderer log tests inspect renderer.log and the
 * renderer.log.1 it rotates into. The folder tests change the environment of the whole process, so
 * they put HOME back before they end.
 */
#include "engine/logs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <regex>

#include "engine/paths.hpp"
#include "engine/utf8.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

using namespace std::chrono_literals;

using testing::EngineTest;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

using LogsTest = EngineTest;

TEST_F(LogsTest, DataFolderFollowsXdgThenHomeThenCurrentFolder) {
  EXPECT_EQ(app_data_dir(), data_home_ / "dev.pavora.app");
  EXPECT_EQ(app_log_dir(), data_home_ / "dev.pavora.app" / "logs");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(app_data_dir(), home_ / ".local/share/dev.pavora.app");
  ::setenv("XDG_DATA_HOME", "relative/dir", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(app_data_dir(), home_ / ".local/share/dev.pavora.app");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With neither variable set the result is the current folder itself, with no dev.pavora.app
  // below it.
  EXPECT_EQ(app_data_dir(), fs::path("."));
  ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
  ::setenv("HOME", home_.c_str(), 1);
}

TEST_F(LogsTest, CacheFolderFollowsXdgCacheThenHome) {
  ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  EXPECT_EQ(app_cache_dir(), root_ / "cache" / "dev.pavora.app");
  ::setenv("XDG_CACHE_HOME", "relative/dir", 1);
  // A relative value counts as unset here as well, so the folder comes from HOME.
  EXPECT_EQ(app_cache_dir(), home_ / ".cache/dev.pavora.app");
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(app_cache_dir(), home_ / ".cache/dev.pavora.app");
  ::unsetenv("HOME");
  EXPECT_EQ(app_cache_dir(), fs::path("."));
  ::setenv("HOME", home_.c_str(), 1);
}

// Looks at the path itself, not at what a link points to. The mask drops the file type but keeps
// the setuid, setgid and sticky bits, so comparing with 0700 also rules those out.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Agents print tokens into their terminals: whatever the umask, the logs are the user's alone.
TEST_F(LogsTest, TerminalLogsAreCreatedPrivateInAPrivateFolder) {
  // A umask of 0 takes no bits away, so the narrow modes checked below can only come from the
  // logging code. It applies to the whole process and is therefore put back before the checks.
  const mode_t old_umask = ::umask(0);
  append_log("local-1", "secret");
  // append_log() and the appender can each be the one that creates a file, so both are tried.
  OutputLogAppender appender("task-2");
  appender.append("secret");
  ::umask(old_umask);
  EXPECT_EQ(mode_of(app_log_dir()), 0700u);
  EXPECT_EQ(mode_of(*log_path("local-1")), 0600u);
  EXPECT_EQ(mode_of(*log_path("task-2")), 0600u);
}

TEST_F(LogsTest, PrivateFolderIsNarrowedButNeverThroughALink) {
  const fs::path open_dir = root_ / "open";
  fs::create_directories(open_dir);
  fs::permissions(open_dir, fs::perms::all);
  EXPECT_TRUE(ensure_private_dir(open_dir));
  EXPECT_EQ(mode_of(open_dir), 0700u);

  // Neither folder exists yet: missing parents are created on the way.
  EXPECT_TRUE(ensure_private_dir(root_ / "new" / "deeper"));
  EXPECT_EQ(mode_of(root_ / "new" / "deeper"), 0700u);

  const fs::path target = root_ / "target";
  fs::create_directories(target);
  // Mode 0744. It must still be 0744 after the refused call, which shows that the link was not
  // followed to narrow its target.
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory_symlink(target, root_ / "link");
  EXPECT_FALSE(ensure_private_dir(root_ / "link"));
  EXPECT_EQ(mode_of(target), 0744u);

  write_text(root_ / "file", "x");
  // Something that is not a folder is refused instead of being replaced.
  EXPECT_FALSE(ensure_private_dir(root_ / "file"));
}

TEST_F(LogsTest, OnlyTerminalIdsNameAFile) {
  struct Case {
    const char* id;
    bool names_file;
  };
  // An accepted id is "local-" or "task-" followed by at least one digit and nothing else. As the
  // id becomes part of a file name, this is what keeps slashes and dots out of the path.
  for (auto [id, ok] : std::vector<Case>{{"local-1700000000000", true},
                                         {"task-1", true},
                                         {"local-", false},
                                         {"task-12a", false},
                                         {"local-../../x", false},
                                         {"../sessions", false},
                                         {"local-1/../../x", false},
                                         {"other-1", false},
                                         {"", false}}) {
    EXPECT_EQ(is_terminal_id(id), ok) << id;
    // The two functions must agree: an id that fails the check has no path.
    EXPECT_EQ(log_path(id).has_value(), ok) << id;
  }
  EXPECT_EQ(*log_path("task-42"), data_home_ / "dev.pavora.app/logs/terminal-task-42.log");
}

TEST_F(LogsTest, OutputLogAppendsReadsSizesAndDeletes) {
  EXPECT_EQ(read_session_log("local-5"), "");
  EXPECT_EQ(session_log_size("local-5"), 0u);
  append_log("local-5", "abc");
  append_log("local-5", "d\xC3\xA9");
  EXPECT_EQ(read_session_log("local-5"), "abcd\xC3\xA9");
  // Sizes are in bytes: "abc" and "d" make 4, and the accented letter adds 2.
  EXPECT_EQ(session_log_size("local-5"), 6u);
  delete_session_log("local-5");
  EXPECT_FALSE(fs::exists(*log_path("local-5")));
  delete_session_log("local-5");  // missing: nothing happens
}

TEST_F(LogsTest, LogTailStartsWhereALineBeginsAndLeavesTheFileWhole) {
  // Guards the arithmetic on the limit: adding 1 to this value would wrap round to 0 and turn
  // "everything" into "nothing".
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    std::string log;
    std::uint64_t max;
    std::string tail;
  };
  // The limit counts bytes of the file. In the row cut inside a line the log has 24 bytes, so the
  // last 12 begin in "second" and the answer starts at "third". In the row cut right after a line
  // end, the byte before the tail is a newline, so the first line is whole and stays. The answer
  // may be longer than the limit: the damaged byte grows from one byte to three, giving 5 for a
  // limit of 4.
  const std::vector<Case> cases = {
      {"missing log", "", 10, ""},
      {"short log: all of it", "ab\ncd\n", 100, "ab\ncd\n"},
      {"exactly the limit", "ab\ncd\n", 6, "ab\ncd\n"},
      {"cut inside a line: from the next line", "first line\nsecond\nthird\n", 12, "third\n"},
      {"cut right after a line end", "first\nsecond\n", 7, "second\n"},
      {"no line start in the tail: from a whole character", "x\xC3\xA9\xC3\xA9\xC3\xA9", 5,
       "\xC3\xA9\xC3\xA9"},
      {"a damaged byte is replaced, not a reason to answer nothing", "a\nb\xFF\n", 4,
       "b\xEF\xBF\xBD\n"},
      {"no room at all", "abc\n", 0, ""},
      {"the top of the range: all of it", "ab\ncd\n", kTop, "ab\ncd\n"},
      {"just below the top: all of it", "ab\ncd\n", kTop - 1, "ab\ncd\n"},
      {"a character being appended is left for the next read", "a\nb\xE2\x94", 4, "b"},
  };
  for (const auto& c : cases) {
    delete_session_log("local-9");
    // The row with an empty log gets no file at all, which makes it the missing-log case.
    if (!c.log.empty()) append_log("local-9", c.log);
    EXPECT_EQ(read_session_log_tail("local-9", c.max), c.tail) << c.what;
    // Taking a tail must not shorten or rewrite the log.
    EXPECT_EQ(session_log_size("local-9"), c.log.size()) << c.what;
  }
  EXPECT_EQ(read_session_log_tail("../sessions.json", 10), "");
}

TEST_F(LogsTest, ReaderAppenderKeepsTheFileButStartsANewOneWhenItIsRemoved) {
  {
    OutputLogAppender log("task-3");
    log.append("one ");
    log.append("two ");
    EXPECT_EQ(read_session_log("task-3"), "one two ");
    // Takes the folder as well as the file, so the next append has to create both again.
    fs::remove_all(app_log_dir());
    log.append("three");
    EXPECT_EQ(read_session_log("task-3"), "three");
  }
  // An appender for an id without a file can still be built and used; its appends go nowhere.
  OutputLogAppender none("not-an-id");
  none.append("x");
  EXPECT_EQ(testing::read_text(app_log_dir() / "terminal-not-an-id.log"), "");
}

// However the file goes, the next append starts a new one at the log's path and every append
// before it stays in the old one; a file only written to is never taken for a new one.
TEST_F(LogsTest, ReaderAppenderNoticesEachWayTheFileCanGo) {
  struct Case {
    const char* how;
    void (*take_away)(const fs::path& log);
    std::string expected;
  };
  // The "kept" row is the counter-check: the appender's own writes change the file, and that alone
  // must not make it start over.
  const Case cases[] = {
      {"kept", [](const fs::path&) {}, "one two three"},
      {"file removed", [](const fs::path& log) { fs::remove(log); }, "three"},
      {"folder removed", [](const fs::path& log) { fs::remove_all(log.parent_path()); }, "three"},
      {"replaced by rename",
       [](const fs::path& log) {
         // Here the path never stops existing, so testing for existence is not enough to notice
         // the change. The text "new:" shows that the append goes behind what the new file already
         // holds instead of emptying it.
         write_text(log.string() + ".new", "new:");
         fs::rename(log.string() + ".new", log);
       },
       "new:three"},
  };
  for (const auto& c : cases) {
    fs::remove_all(app_log_dir());
    const fs::path log = *log_path("task-4");
    OutputLogAppender appender("task-4");
    appender.append("one ");
    appender.append("two ");
    // Happens between two appends of the same appender, which has already written to the old file.
    c.take_away(log);
    appender.append("three");
    EXPECT_EQ(read_text(log), c.expected) << c.how;
  }
}

TEST_F(LogsTest, IdsThatNameNoFileReadNothingAndDeleteNothing) {
  fs::create_directories(app_log_dir());
  const fs::path victim = app_data_dir() / "sessions.json";
  write_text(victim, "[]");
  const std::string bad = "../sessions.json";
  append_log(bad, "x");
  EXPECT_EQ(read_session_log(bad), "");
  EXPECT_EQ(session_log_size(bad), 0u);
  delete_session_log(bad);
  // Still intact after an append, a read, a size query and a delete with the bad id.
  EXPECT_EQ(read_text(victim), "[]");
}

TEST_F(LogsTest, LogReadWhileACharacterIsAppendedKeepsItsHistory) {
  fs::create_directories(app_log_dir());
  const std::string box = "\xE2\x94\x80";  // U+2500, as a task drawing boxes prints it
  struct Case {
    std::string file, read;
  };
  // Bytes at the very end that could still grow into a character are left out, while bytes that
  // cannot are replaced. \xFF and \xFE each get their own U+FFFD, but the two bytes of a character
  // broken off by "x" share one.
  for (const auto& [file, read] : std::vector<Case>{
           {box + box, box + box},
           {box + "\xE2", box},  // the reader is between the bytes of one character
           {box + "\xE2\x94", box},
           {"ok \xF0\x9F\x98", "ok "},
           {"a\xFF" + box, "a\xEF\xBF\xBD" + box},  // a byte that never forms one shows as U+FFFD
           {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"\xE2\x94x", "\xEF\xBF\xBDx"},  // cut short inside the text: no longer pending
       }) {
    write_text(*log_path("task-9"), file);
    EXPECT_EQ(read_session_log("task-9"), read) << ::testing::PrintToString(file);
    // The size includes bytes the reader holds back: a box and \xE2 are 4 bytes on disk although
    // only 3 are returned.
    EXPECT_EQ(session_log_size("task-9"), file.size());
  }
}

TEST_F(LogsTest, RendererLinesCarryTimestampScopeMessageAndSortedContext) {
  EXPECT_TRUE(log_renderer("App", "ready", nullptr).ok);
  // A pointer to a JSON null has to print like no pointer at all: no context after the message.
  Json null_ctx = nullptr;
  log_renderer("App", "null ctx", &null_ctx);
  Json ctx = Json::object();
  // Inserted as b, a and inside as z, y, so the expected line shows that keys are sorted at both
  // levels.
  ctx["b"] = 1;
  ctx["a"] = Json{{"z", true}, {"y", "t"}};
  log_renderer("App", "ready", &ctx);
  // A newline in a message is written as it is, so one entry can take up several lines of the
  // file.
  log_renderer("pty", "two\nlines", nullptr);

  const std::string text = read_text(app_data_dir() / "renderer.log");
  // Time in UTC with no fraction or one of 3, 6 or 9 digits.
  const std::string ts = R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00\])";
  const std::regex expected("^" + ts + R"(\[renderer:App\] ready\n)" + ts +
                            R"(\[renderer:App\] null ctx\n)" + ts +
                            R"(\[renderer:App\] ready \{"a":\{"y":"t","z":true\},"b":1\}\n)" + ts +
                            R"(\[renderer:pty\] two\nlines\n$)");
  // regex_match has to cover the whole text, so a fifth entry or a stray byte fails too.
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(LogsTest, RendererLogRotatesPastItsCapAndKeepsOneOlderFile) {
  const fs::path dir = app_data_dir();
  fs::create_directories(dir);
  const fs::path log = dir / "renderer.log";
  const fs::path older = dir / "renderer.log.1";
  write_text(older, "oldest");
  // Leaves 10 bytes, fewer than the timestamp of any entry needs.
  write_text(log, std::string(kRendererLogCap - 10, 'x'));

  log_renderer("App", "short", nullptr);  // would pass the cap: rotate first
  // The size shows that the full log moved here whole and that the former "oldest" file is gone.
  EXPECT_EQ(fs::file_size(older), kRendererLogCap - 10);
  EXPECT_NE(read_text(log).find("[renderer:App] short\n"), std::string::npos);
  const auto first = fs::file_size(log);
  log_renderer("App", "again", nullptr);  // well under the cap: appended
  EXPECT_GT(fs::file_size(log), first);
  EXPECT_EQ(fs::file_size(older), kRendererLogCap - 10);
}

TEST_F(LogsTest, RendererEntriesOfOneBatchKeepTheirOrderAcrossARotation) {
  const fs::path dir = app_data_dir();
  fs::create_directories(dir);
  const fs::path log = dir / "renderer.log";
  // Leaves 100 bytes. The first line takes 48 to 58, depending on the fraction in its timestamp;
  // the second needs at least 123, so the rotation falls between the two.
  write_text(log, std::string(kRendererLogCap - 100, 'x'));
  const Json ctx = {{"n", 2}};
  const std::string long_msg(80, 'm');
  const std::vector<RendererEntry> entries = {
      {"App", "first", nullptr}, {"App", long_msg, nullptr}, {"App", "third", &ctx}};

  EXPECT_TRUE(log_renderer_entries(entries).ok);
  // The first fits before the cap; the long second makes the file begin anew.
  const std::string older = read_text(dir / "renderer.log.1");
  // The earlier content stays in front, with the batch's first entry appended behind it.
  EXPECT_EQ(older.substr(0, kRendererLogCap - 100), std::string(kRendererLogCap - 100, 'x'));
  EXPECT_NE(older.find("[renderer:App] first\n"), std::string::npos);
  const std::string text = read_text(log);
  const auto second = text.find("[renderer:App] " + long_msg + "\n");
  const auto third = text.find(R"([renderer:App] third {"n":2})");
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(second, third);
}

TEST_F(LogsTest, RendererLineLongerThanTheCapIsCutToFit) {
  // A message of multi-byte characters, so the cut must find a character boundary.
  const std::string msg(kRendererLogCap + 100, 'm');
  std::string wide;
  // Three bytes each, so the message is past the cap by itself whatever remainder the division
  // leaves.
  for (std::size_t i = 0; i < kRendererLogCap / 3 + 10; ++i) wide += "\xE2\x94\x80";
  for (const std::string* m : std::vector<const std::string*>{&msg, &wide}) {
    // Each message starts without a file; otherwise the second would meet a nearly full log and
    // rotate it.
    fs::remove(app_data_dir() / "renderer.log");
    log_renderer("App", *m, nullptr);
    const std::string text = read_text(app_data_dir() / "renderer.log");
    EXPECT_LE(text.size(), kRendererLogCap);
    // A lower bound as well, so that the cut gives up only the few bytes needed to end on a whole
    // character.
    EXPECT_GT(text.size(), kRendererLogCap - 8);
    // The mark and the newline count towards the cap, so the message has to be cut early enough to
    // leave room for them.
    EXPECT_TRUE(text.ends_with(std::string(kRendererCutMark) + "\n"));
    EXPECT_TRUE(is_valid_utf8(text));
  }
}

}  // namespace
}  // namespace pavora::engine
