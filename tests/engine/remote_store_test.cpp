// The commands that read a remote agent's session store, run by a real POSIX shell over a store
// in a scratch folder, and the parsing of what they answer.

#include "engine/remote_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

namespace fs = std::filesystem;

// Runs `command` as the host's login shell would (sh -c) with CODEX_HOME `home`; its output.
std::string run_sh(const std::string& command, const fs::path& home) {
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/nonexistent",
                                        "CODEX_HOME=" + home.string()};
  return testing::run_captured({"/bin/sh", "-c", command}, &env).second;
}

// Gives each test a fresh store with one day folder. The process id in the name keeps parallel
// runs apart, and SetUp clears what a broken run with the same id may have left.
class RemoteStore : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(root_);
    fs::create_directories(store_ / "2026/12/16");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The three paths build on one another and are initialised in the order they are declared, so
  // that order must stay.
  fs::path root_ =
      fs::temp_directory_path() / ("pavora-remote-store-" + std::to_string(::getpid()));
  // The spaces, quotes and dollar sign make a command fail if it expands CODEX_HOME without
  // quoting it.
  fs::path home_ = root_ / "codex home 'x' $y";
  fs::path store_ = home_ / "sessions";
};

TEST_F(RemoteStore, ListsReadsAndFollowsRolloutsWhateverTheirNames) {
  const std::string id = "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b";
  // Names the agent would never make, but a store may hold: each reaches the host's shell as one
  // word.
  const std::vector<std::string> names = {"rollout-2026-12-16T09-00-00-" + id + ".jsonl",
                                          "rollout-it's \"q\" $HOME;`id`|x&.jsonl",
                                          "rollout-back\\slash -dash.jsonl"};
  for (const auto& n : names) {
    // The first line holds the length of the file's name, which ties the content to the file. The
    // first name has 70 characters, so its line is {"first":"70"} and takes 15 bytes with the line
    // end.
    std::ofstream(store_ / "2026/12/16" / n) << "{\"first\":\"" << n.size() << "\"}\nsecond line\n";
  }
  // Two decoys: a file whose name does not fit, and a folder whose name does.
  std::ofstream(store_ / "2026/12/16" / "notes.txt") << "x";
  fs::create_directories(store_ / "2026/12/16" / "rollout-folder.jsonl");

  // The folder for the 15th does not exist, and that must not spoil the listing of the 16th.
  auto listed = parse_rollout_listing(
      run_sh(remote_list_rollouts_command({"2026/12/15", "2026/12/16"}), home_));
  std::vector<std::string> expected;
  for (const auto& n : names) expected.push_back("2026/12/16/" + n);
  // The order of the listing is left open, so both sides are sorted.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  for (const auto& path : expected) {
    // Skips "2026/12/16/", which is 11 characters, to get back the bare name.
    const std::string n = path.substr(11);
    const std::string first = "{\"first\":\"" + std::to_string(n.size()) + "\"}\n";
    EXPECT_EQ(run_sh(remote_first_line_command(path, 1 << 20), home_), first) << n;
    // A line longer than the limit is cut, not refused: five bytes give {"fir.
    EXPECT_EQ(run_sh(remote_first_line_command(path, 5), home_), first.substr(0, 5)) << n;
    EXPECT_EQ(run_sh(remote_read_command(path, first.size(), 1 << 20), home_), "second line\n")
        << n;
    // The arguments are a byte offset and a byte count. Two bytes into "second line" and four
    // bytes long gives "cond".
    EXPECT_EQ(run_sh(remote_read_command(path, first.size() + 2, 4), home_), "cond") << n;
  }

  auto found = parse_found_rollout(run_sh(remote_find_rollout_command(id), home_));
  ASSERT_TRUE(found);
  // All three files share one date folder, so the prefix may be taken from any of the expected
  // paths.
  EXPECT_EQ(found->path, expected[0].substr(0, 11) + names[0]);
  EXPECT_EQ(found->size, fs::file_size(store_ / found->path));
  EXPECT_FALSE(parse_found_rollout(
      run_sh(remote_find_rollout_command("0199a1b2-c3d4-7e8f-9a0b-000000000000"), home_)));
  // A host without a store has nothing to list.
  EXPECT_EQ(run_sh(remote_list_rollouts_command({"2026/12/16"}), root_ / "none"), "");
}

TEST(RemoteStoreAnswers, OnlyStoreRolloutPathsAreTaken) {
  EXPECT_EQ(parse_rollout_listing("2026/12/16/rollout-a.jsonl\n"
                                  "2026/12/16/../../x/rollout-b.jsonl\n"
                                  "2026/12/16/sub/rollout-c.jsonl\n"
                                  "/etc/rollout-d.jsonl\n"
                                  "2026/1/16/rollout-e.jsonl\n"
                                  "2026/12/16/notes.txt\n"
                                  "\n"
                                  "2026/12/17/rollout-f.jsonl"),
            (std::vector<std::string>{"2026/12/16/rollout-a.jsonl", "2026/12/17/rollout-f.jsonl"}));
  // A busy store lists more than are taken: the newest, where a new thread is.
  std::string busy;
  for (std::size_t i = 0; i < kRemoteListedRollouts + 5; ++i) {
    busy += "2026/12/16/rollout-2026-12-16T10-00-00-" + std::to_string(100000 + i) + ".jsonl\n";
  }
  const auto taken = parse_rollout_listing(busy);
  ASSERT_EQ(taken.size(), kRemoteListedRollouts);
  EXPECT_EQ(taken.front(), "2026/12/16/rollout-2026-12-16T10-00-00-100005.jsonl");
  EXPECT_EQ(taken.back(), "2026/12/16/rollout-2026-12-16T10-00-00-" +
                              std::to_string(100000 + kRemoteListedRollouts + 4) + ".jsonl");
  // wc pads its count on some systems; the newest name wins.
  auto found = parse_found_rollout(
      "  120 2026/12/15/rollout-2026-12-15T10-00-00-x.jsonl\n"
      "7 2026/12/16/rollout-2026-12-16T10-00-00-x.jsonl\n"
      " 2026/12/17/rollout-2026-12-17T10-00-00-x.jsonl\n"
      "12x 2026/12/18/rollout-2026-12-18T10-00-00-x.jsonl\n");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, "2026/12/16/rollout-2026-12-16T10-00-00-x.jsonl");
  EXPECT_EQ(found->size, 7u);

  using std::chrono::sys_days;
  const auto day = [](int y, unsigned m, unsigned d) {
    return std::chrono::system_clock::time_point(
        sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)));
  };
  EXPECT_EQ(remote_day_folders(day(2026, 12, 31), day(2027, 1, 1)),
            (std::vector<std::string>{"2026/12/30", "2026/12/31", "2027/01/01", "2027/01/02"}));
  // However long ago the agent started, a week at most.
  EXPECT_EQ(remote_day_folders(day(2020, 1, 1), day(2026, 12, 16)).size(), 9u);
  EXPECT_EQ(remote_folder_form("/srv/a/./b/"), "/srv/a/b");
}

TEST(RemoteStoreAnswers, HostTimesAreOneCountOfSeconds) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  const struct {
    const char* out;
    std::optional<system_clock::time_point> time;
  } cases[] = {
      {"1765900000\n", system_clock::time_point(seconds(1765900000))},
      {"1765900000\r\n", system_clock::time_point(seconds(1765900000))},
      {"1765900000", system_clock::time_point(seconds(1765900000))},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"0\n", std::nullopt},
      {"-5\n", std::nullopt},
      {" 1765900000\n", std::nullopt},
      {"1765900000\n1765900001\n", std::nullopt},
      {"can't find session: pavora-x\n", std::nullopt},
      {"17659e5\n", std::nullopt},
      // Past what the clock's nanoseconds hold (and what a real host's clock says).
      {"99999999999\n", std::nullopt},
      {"9223372036\n", std::nullopt},
      {"9223372036854775807\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_host_time(c.out), c.time) << c.out;
}

}  // namespace
}  // namespace pavora::engine
