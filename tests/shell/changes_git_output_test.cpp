// Readers of git's NUL-separated output, on text recorded from git itself.

#include <gtest/gtest.h>

#include <string>

#include "shell/changes/baselines.hpp"
#include "shell/changes/git_output.hpp"
#include "shell/changes/path_guard.hpp"

namespace pavora::shell::changes {
namespace {

using namespace std::string_literals;

// Feeds fixed strings to the functions that turn git output, index headers, paths, status words
// and stored JSON into typed values, and compares the results field by field. No test starts git
// or touches a repository, so the cases depend neither on each other nor on their order. Literals
// with the s suffix hold NUL bytes as data, which a plain char pointer would cut off at the first
// one.
const std::string kBlobA = "3e75765cf36eca5338e520d134963a44f793f8";
// Git's object name for a side that does not exist: the old side of an added file, the new side of
// a deleted one.
const std::string kZero = std::string(40, '0');

TEST(ChangesGitOutput, SplitsNulLists) {
  EXPECT_EQ(split_nul(""), std::vector<std::string>{});
  // NUL ends an entry rather than separating two, so three NULs give three entries and no empty
  // fourth.
  EXPECT_EQ(split_nul("a\0b c\0-x\0"s), (std::vector<std::string>{"a", "b c", "-x"}));
  // Bytes that are not text pass through untouched.
  EXPECT_EQ(split_nul("\xff\xfe\n\0"s), (std::vector<std::string>{"\xff\xfe\n"}));
}

// All raw records come first and the numstat records follow in the same order, so the two halves
// have to be matched file by file. A rename carries two paths in both halves; its numstat leaves
// the path after the second tab empty and puts the old and new names in the next two NUL-ended
// fields.
TEST(ChangesGitOutput, ReadsRawAndNumstatTogether) {
  // Recorded from `git diff-tree -r -z -M --raw --numstat`: an added file named "-n", a binary
  // change, a rename with an edit, a modified name with a space.
  const std::string out =
      ":000000 100644 " + kZero + " 3e75 A\0-n\0"s + ":100644 100644 87ae 1904 M\0b.bin\0"s +
      ":100644 100644 422c 6372 R098\0r.txt\0r2.txt\0"s + ":100644 100644 aaaa bbbb M\0x y\0"s +
      ":100644 000000 cccc " + kZero + " D\0gone\0"s + "1\t0\t-n\0"s + "-\t-\tb.bin\0"s +
      "1\t0\t\0r.txt\0r2.txt\0"s + "2\t1\tx y\0"s + "0\t3\tgone\0"s;
  auto parsed = parse_raw_numstat(out);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 5u);
  const auto& v = *parsed;
  EXPECT_EQ(v[0].path, "-n");
  EXPECT_EQ(v[0].kind, ChangeKind::Added);
  EXPECT_EQ(v[0].added, 1u);
  EXPECT_TRUE(v[1].binary);
  // Git prints dashes instead of counts for a binary file; they read as zero, and only the binary
  // flag tells why.
  EXPECT_EQ(v[1].added + v[1].removed, 0u);
  EXPECT_EQ(v[2].kind, ChangeKind::Renamed);
  EXPECT_EQ(v[2].old_path, "r.txt");
  EXPECT_EQ(v[2].path, "r2.txt");
  EXPECT_EQ(v[3].path, "x y");
  EXPECT_EQ(v[3].removed, 1u);
  EXPECT_EQ(v[4].kind, ChangeKind::Deleted);
  EXPECT_EQ(change_kind_name(v[4].kind), "deleted");
  EXPECT_EQ(v[0].old_mode, "000000");
  EXPECT_EQ(v[0].new_blob, "3e75");
}

TEST(ChangesGitOutput, RejectsTextOfAnotherShape) {
  const std::vector<std::string> bad = {
      ":100644 100644 a b M\0x\0"s,                      // numstat missing
      ":100644 100644 a b M\0x\0"s + "1\t0\ty\0"s,       // numstat of another file
      ":100644 100644 a b Q\0x\0"s + "1\t0\tx\0"s,       // unknown status
      ":100644 100644 a b M\0x"s,                        // path not terminated
      ":100644 100644 a b M\0x\0"s + "1\tz\tx\0"s,       // count not a number
      ":100644 100644 a b M\0x\0"s + "1\t0\tx\0extra"s,  // trailing bytes
  };
  for (const auto& out : bad) EXPECT_FALSE(parse_raw_numstat(out)) << out;
  // Empty output is a diff without changes, so it gives a result with no entries, not a refusal
  // like the strings above.
  EXPECT_EQ(parse_raw_numstat("")->size(), 0u);
}

TEST(ChangesGitOutput, ReadsHunksWithLineNumbers) {
  const std::string patch =
      "diff --git a/x b/x\n"
      "index 1..2 100644\n"
      "--- a/x\n"
      "+++ b/x\n"
      "@@ -1,3 +1,3 @@ int main()\n"
      " a\n"
      "-b\n"
      "+c\n"
      " d\n"
      "@@ -10 +10,2 @@\n"
      "-old\n"
      "\\ No newline at end of file\n"
      "+new\n"
      "+--- not a header\n";
  auto p = parse_patch(patch, 100);
  EXPECT_FALSE(p.truncated);
  EXPECT_FALSE(p.binary);
  ASSERT_EQ(p.hunks.size(), 2u);
  const auto& h = p.hunks[0];
  EXPECT_EQ(h.section, "int main()");
  ASSERT_EQ(h.lines.size(), 4u);
  // The two numbers are the old and the new line; 0 means the line does not exist on that side.
  // From -1,3 +1,3 the context line a is 1 on both sides, b takes old 2, c takes new 2, and d is 3
  // on both.
  EXPECT_EQ(h.lines[1], (DiffLine{'-', 2, 0, "b", false}));
  EXPECT_EQ(h.lines[2], (DiffLine{'+', 0, 2, "c", false}));
  EXPECT_EQ(h.lines[3], (DiffLine{' ', 3, 3, "d", false}));
  const auto& h2 = p.hunks[1];
  // A count left out of the header means 1, as in "-10".
  EXPECT_EQ(h2.old_lines, 1u);
  EXPECT_EQ(h2.new_start, 10u);
  ASSERT_EQ(h2.lines.size(), 3u);
  // The backslash line is no line of its own: it sets the flag on the line before it, which is why
  // the hunk has three lines and not four.
  EXPECT_TRUE(h2.lines[0].no_newline);
  EXPECT_EQ(h2.lines[2].text, "--- not a header");
  EXPECT_EQ(h2.lines[2].new_line, 11u);
}

TEST(ChangesGitOutput, CutsLongPatchesAndSeesBinaries) {
  std::string patch = "@@ -0,0 +1,5 @@\n+1\n+2\n+3\n+4\n+5\n";
  auto cut = parse_patch(patch, 3);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.line_count, 3u);
  // A patch cut off by the capture limit ends inside its hunk.
  auto short_text = parse_patch("@@ -1,4 +1,4 @@\n a\n-b\n", 100);
  // The header promises four lines on each side, but the text holds two old ones and one new one.
  // The shortfall marks it truncated, though the limit of 100 is far away.
  EXPECT_TRUE(short_text.truncated);
  auto bin = parse_patch("diff --git a/b b/b\nBinary files a/b and b/b differ\n", 100);
  EXPECT_TRUE(bin.binary);
  EXPECT_TRUE(bin.hunks.empty());
}

TEST(ChangesGitOutput, IndexHeader) {
  // The count follows the four letters and a four-byte version, highest byte first: 00 01 02 03 is
  // 0x010203, or 66051.
  EXPECT_EQ(index_entry_count("DIRC\0\0\0\2\0\x01\x02\x03"s), 0x010203u);
  EXPECT_FALSE(index_entry_count("DIRX\0\0\0\2\0\0\0\1"s));
  EXPECT_FALSE(index_entry_count("DIRC"));
}

// The function returns the problem, so false means the path passes. Dots are judged by whole
// components: "..a" is a name, ".." is a step up. ".git" is refused at any depth shown here,
// ".gitignore" is not.
TEST(ChangesPaths, OnlyPlainRelativePathsPass) {
  for (const char* ok : {"a", "a b/c'd\"e", "-n", "--help", "dir/.gitignore", "..a/b..", "é"}) {
    EXPECT_FALSE(plain_path_problem(ok)) << ok;
  }
  // Elements are std::string so that the NUL inside the last case reaches the check.
  for (std::string bad : {""s, "/etc/passwd"s, "../x"s, "a/../../x"s, "a//b"s, "./a"s, "a/"s,
                          ".git/config"s, "sub/.git/HEAD"s, "a\0b"s}) {
    EXPECT_TRUE(plain_path_problem(bad)) << bad;
  }
}

// The step depends on the open flag as well as the status: "working" starts a turn only when none
// is open, and "done" or "idle" without an open turn does nothing, so a repeated report cannot end
// a turn twice.
TEST(ChangesTurns, StatusesOpenAndCloseTurns) {
  struct Case {
    bool open;
    const char* status;
    TurnStep step;
  };
  const Case cases[] = {
      {false, "working", TurnStep::Start}, {true, "working", TurnStep::None},
      {true, "waiting", TurnStep::None},   {true, "running", TurnStep::None},
      {true, "done", TurnStep::End},       {true, "idle", TurnStep::End},
      {true, "exited", TurnStep::End},     {true, "stopped", TurnStep::End},
      {false, "done", TurnStep::None},     {false, "idle", TurnStep::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(turn_step(c.open, c.status), c.step) << c.open << " " << c.status;
  }
}

TEST(ChangesBaselines, RoundTripAndRejectBrokenRecords) {
  Baselines b;
  b.folder = "/w/a b";
  b.first = "t1";
  b.turn_start = "t2";
  b.turn_open = true;
  b.notes = {"Skipped big: larger than 10 MiB"};
  b.reverts = {{{"new", "old"}, "t3"}};
  EXPECT_EQ(baselines_from_json(to_json(b)), b);
  EXPECT_FALSE(baselines_from_json(Json::object()));
  Json broken = to_json(b);
  // One field of the wrong type rejects the whole record instead of falling back to a default for
  // that field.
  broken["turn_open"] = "yes";
  EXPECT_FALSE(baselines_from_json(broken));
}

}  // namespace
}  // namespace pavora::shell::changes
