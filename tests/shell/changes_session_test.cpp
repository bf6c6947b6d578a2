// What each agent changed, driven through `pavora --stdio` with the stand-in agent, against
// real git repositories made here and one plain folder. The tests play the agent's turns: a
// state report "working" opens one, the test edits files as the agent would, "done" ends it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "shell/git_test_support.hpp"
#include "shell/stdio_client.hpp"

namespace pavora::testing {
namespace {
namespace fs = std::filesystem;
using shell::testing::git_ok;
using shell::testing::make_repo;
using shell::testing::write_text;
using namespace std::string_literals;

// Drives the backend through JSON calls and checks both its answers and the files on disk. A test
// usually starts a session, opens a turn, edits files itself, ends the turn, then reads the
// changes or reverts and undoes single files. The order matters: an edit made before a baseline is
// taken becomes part of that baseline and does not show as a change. The backend works at its own
// pace, so the helpers wait for a condition or for an event after a mark. A file that cannot be
// read appears as the text "<missing>", which lets absence be compared like content.
std::string bytes_of(const fs::path& p) {
  return engine::read_file(p).value_or("<missing>");
}

// Everything a snapshot must leave as it was, read through git and from the .git folder.
struct RepositoryState {
  std::string status, stash, head, refs, index, config, hooks, exclude;
  // Compares every field, so a string added above joins the check by itself.
  bool operator==(const RepositoryState&) const = default;
};
RepositoryState repository_state(const fs::path& repo) {
  RepositoryState s;
  // Without optional locks: a status that refreshed the index would change it by itself.
  s.status = git_ok(repo, {"--no-optional-locks", "status", "--porcelain=v2",
                           "--untracked-files=all", "--branch"});
  s.stash = git_ok(repo, {"stash", "list"});
  s.head = bytes_of(repo / ".git" / "HEAD");
  s.refs = git_ok(repo, {"for-each-ref", "--format=%(refname) %(objectname)"});
  // Raw bytes, so even a refreshed index that lists the same files counts as a difference.
  s.index = bytes_of(repo / ".git" / "index");
  s.config = bytes_of(repo / ".git" / "config");
  // Only names are gathered, so a hook added, removed or renamed changes the text. The folder must
  // exist, because directory_iterator throws otherwise.
  for (const auto& e : fs::directory_iterator(repo / ".git" / "hooks")) {
    s.hooks += e.path().filename().string() + "\n";
  }
  s.exclude = bytes_of(repo / ".git" / "info" / "exclude");
  return s;
}

// googletest builds a new fixture for each test, so every test has its own temporary folder,
// repository, data home and client.
class SessionChanges : public ::testing::Test {
 protected:
  SessionChanges() {
    // repo_ was already built by its member initializer, while plain_ is only a path until this
    // line.
    fs::create_directories(plain_);
    StdioClient::Options options;
    options.data_home = data_;
    const char* path = std::getenv("PATH");
    // The fixtures' bin folder comes first, so a program there wins over an installed one of the
    // same name; the rest of PATH stays for git and other tools. getenv returns null when PATH is
    // unset, hence the fallback.
    options.env = {
        {"PATH", std::string(PAVORA_FIXTURES_DIR) + "/bin:" + (path ? path : "/usr/bin:/bin")},
        {"PVR_AUTO_CREATE", "\x01"},
        {"PVR_AUTO_CREATE_DIR", "\x01"},
    };
    client_ = std::make_unique<StdioClient>(options);
  }

  // Starts a session in `folder` and waits until its first baseline is taken.
  std::string start_session(const fs::path& folder) {
    // Marked before the call, so text printed before the reply arrives still counts.
    auto since = client_->mark();
    Json r = client_->call("start_new_session", {{"payload",
                                                  {{"label", "Changes"},
                                                   {"working_dir", folder.string()},
                                                   {"mode", "normal"},
                                                   {"auto_bootstrap", false},
                                                   {"search_enabled", false}}}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    std::string id = r["internal_id"].get<std::string>();
    EXPECT_TRUE(client_->wait_terminal_text(id, "cwd: ", since)) << client_->stderr_text();
    // Terminal text shows only that the agent is running. The baseline is ready once the session
    // scope answers ok without a note, and edits made earlier could slip into it.
    EXPECT_TRUE(eventually([&] {
      Json c = changes(id, "session");
      return c["ok"] == true && c["note"].is_null();
    })) << changes(id, "session").dump();
    return id;
  }

  // The scope picks the starting point: "session" counts from the session's first baseline, "turn"
  // from the start of the last turn, "branch" from where the worktree began.
  Json changes(const std::string& id, const std::string& scope) {
    return client_->call("get_session_changes", {{"internalId", id}, {"scope", scope}});
  }
  Json diff(const std::string& id, const std::string& scope, const std::string& path) {
    return client_->call("get_file_diff", {{"internalId", id}, {"scope", scope}, {"path", path}});
  }
  Json revert(const std::string& id, const std::string& scope, const std::string& path) {
    return client_->call("revert_file_change",
                         {{"internalId", id}, {"scope", scope}, {"path", path}});
  }
  // Takes no scope, unlike revert: the session and the path are enough to find the revert to undo.
  Json undo(const std::string& id, const std::string& path) {
    return client_->call("undo_revert", {{"internalId", id}, {"path", path}});
  }

  // The changed paths of a scope, in git's order.
  std::vector<std::string> paths(const std::string& id, const std::string& scope) {
    Json c = changes(id, scope);
    EXPECT_EQ(c["ok"], true) << c.dump();
    std::vector<std::string> out;
    // A refused answer may have no "files"; the default array then gives the caller an empty list,
    // with the failure already recorded by the EXPECT above.
    for (const auto& f : c.value("files", Json::array())) out.push_back(f["path"]);
    return out;
  }

  // The agent reports "working"; returns once the turn's baseline is in place.
  void begin_turn(const std::string& id) {
    // Kept to tell the new turn's answer from the last one's, which may also be ok and without a
    // note. After a turn that changed one file, for example, the wait goes on until the answer
    // differs and counts zero files. Callers must therefore edit nothing until this returns.
    std::string before = changes(id, "turn").dump();
    client_->call("send_terminal_input", {{"internalId", id}, {"data", "/report state=working\r"}});
    ASSERT_TRUE(eventually([&] {
      Json c = changes(id, "turn");
      return c["ok"] == true && c["note"].is_null() && c.dump() != before &&
             c["totals"]["files"] == 0;
    })) << changes(id, "turn").dump();
  }
  // The agent reports "done"; returns the "session-changes" event the turn's end brings.
  Json end_turn(const std::string& id) {
    // Marked before the report is sent, so the event of an earlier turn is not taken for this one
    // and a quick answer is not missed.
    auto since = client_->mark();
    client_->call("send_terminal_input", {{"internalId", id}, {"data", "/report state=done\r"}});
    auto event = client_->wait_event(
        [&](const Json& e) {
          return e["event"] == "session-changes" && e["payload"]["internalId"] == id;
        },
        since);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. If the wait fails,
    // the caller gets a null Json.
    EXPECT_TRUE(event);
    return event ? (*event)["payload"] : Json();
  }

  // The order of these members matters. The paths below are built from tmp_, so it must come
  // first, and client_ comes last so that it is destroyed before the folder its backend works in.
  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  fs::path repo_ = make_repo(tmp_.path());
  fs::path plain_ = tmp_.path() / "plain";
  std::unique_ptr<StdioClient> client_;
};

TEST_F(SessionChanges, SnapshotsLeaveTheRepositoryAsItWas) {
  // A repository in the middle of work: a stash, a staged and an unstaged edit, a new file.
  write_text(repo_ / "README", "stashed\n");
  git_ok(repo_, {"stash", "push", "-q"});
  write_text(repo_ / "src" / "main.c", "int main(void) { return 1; }\n");
  git_ok(repo_, {"add", "src/main.c"});
  write_text(repo_ / "README", "unstaged\n");
  write_text(repo_ / "notes.txt", "untracked\n");
  write_text(repo_ / ".gitignore", "*.log\n");
  write_text(repo_ / "build.log", "ignored\n");
  // Taken after the setup's own git commands, so a later difference can come only from the session
  // or from agent.txt.
  const auto before = repository_state(repo_);

  auto id = start_session(repo_);
  begin_turn(id);
  write_text(repo_ / "agent.txt", "from the agent\n");
  end_turn(id);
  EXPECT_EQ(diff(id, "session", "agent.txt")["ok"], true);
  ASSERT_EQ(revert(id, "session", "agent.txt")["ok"], true);
  // The undo brings agent.txt back, so the state read next includes it again.
  ASSERT_EQ(undo(id, "agent.txt")["ok"], true);

  auto after = repository_state(repo_);
  // The agent's file is the only difference, as an untracked file.
  EXPECT_NE(after.status, before.status);
  fs::remove(repo_ / "agent.txt");
  // With that file gone everything must match, index bytes and refs included; a snapshot that
  // staged a file or left a ref behind would show here.
  EXPECT_EQ(repository_state(repo_), before);
  // Ignored files stay out of the snapshots.
  const Json listed = changes(id, "session");
  // The list is held in a variable because operator[] returns a reference into it; looping over
  // changes(...)["files"] directly would read a destroyed temporary.
  for (const auto& f : listed["files"]) EXPECT_NE(f["path"], "build.log");
}

TEST_F(SessionChanges, TurnsAndSessionsSeeOnlyTheirOwnEdits) {
  write_text(repo_ / "README", "edited before the session\n");
  auto id = start_session(repo_);
  // The agent tells its id, so that the restart below resumes its conversation.
  client_->call("send_terminal_input", {{"internalId", id}, {"data", "/status\r"}});
  ASSERT_TRUE(eventually(
      [&] { return !client_->call("inspect_sessions")["sessions"][0]["codexId"].is_null(); }));
  // README differs from the last commit, but it was edited before the baseline, so it does not
  // count.
  EXPECT_EQ(paths(id, "session"), std::vector<std::string>{});
  EXPECT_EQ(changes(id, "turn")["note"], "The agent has not started a turn yet.");

  begin_turn(id);
  write_text(repo_ / "first.txt", "one\ntwo\n");
  Json during = changes(id, "turn");  // "now" while the turn runs
  ASSERT_EQ(during["files"].size(), 1u) << during.dump();
  Json ended = end_turn(id);
  // Two new lines in one new file, carried by the event itself without another call.
  EXPECT_EQ(ended["totals"], (Json{{"added", 2}, {"files", 1}, {"removed", 0}}));

  begin_turn(id);
  write_text(repo_ / "src" / "main.c", "int main(void) {\n  return 2;\n}\n");
  end_turn(id);
  // Edited after the turn ended: the idle "Last turn" shows the turn as it ended.
  write_text(repo_ / "later.txt", "user\n");

  EXPECT_EQ(paths(id, "turn"), std::vector<std::string>{"src/main.c"});
  // The session scope compares with the folder as it is now, so it holds the files of both turns
  // and later.txt as well. README stays out, unchanged since the baseline.
  EXPECT_EQ(paths(id, "session"),
            (std::vector<std::string>{"first.txt", "later.txt", "src/main.c"}));
  Json d = diff(id, "turn", "src/main.c");
  ASSERT_EQ(d["ok"], true) << d.dump();
  EXPECT_EQ(d["status"], "modified");
  ASSERT_EQ(d["hunks"].size(), 1u);
  const Json& lines = d["hunks"][0]["lines"];
  ASSERT_EQ(lines.size(), 4u) << d.dump();
  EXPECT_EQ(lines[0], (Json{{"kind", "removed"},
                            {"newLine", nullptr},
                            {"noNewline", false},
                            {"oldLine", 1},
                            {"text", "int main(void) { return 0; }"}}));
  EXPECT_EQ(lines[2]["text"], "  return 2;");
  EXPECT_EQ(lines[2]["newLine"], 2);
  Json gone = diff(id, "turn", "README");
  // README is not among this turn's changes, and a diff for such a path is flagged as vanished.
  EXPECT_EQ(gone["vanished"], true);
  EXPECT_EQ(changes(id, "branch")["ok"], false);  // not a worktree session

  // A restarted backend keeps the first baseline.
  client_.reset();
  StdioClient::Options options;
  // The same data home as before, since that is where the new process finds the session and its
  // baseline. The first client is gone by now, so the two do not share the folder.
  options.data_home = data_;
  const char* path = std::getenv("PATH");
  options.env = {{"PATH", std::string(PAVORA_FIXTURES_DIR) + "/bin:" + (path ? path : "")},
                 {"PVR_AUTO_CREATE", "\x01"}};
  client_ = std::make_unique<StdioClient>(options);
  auto since = client_->mark();
  // "resumed" relies on the id the agent gave before its first turn; the terminal text awaited
  // next shows the agent really was started with it.
  EXPECT_EQ(client_->call("ensure_session_running", {{"internalId", id}}).dump(),
            R"({"attached":true,"ok":true,"resumed":true})");
  ASSERT_TRUE(client_->wait_terminal_text(id, "argv: resume ", since)) << client_->stderr_text();
  // The three are first.txt, later.txt and src/main.c. A baseline taken anew at the restart would
  // already contain them and list nothing.
  EXPECT_TRUE(eventually([&] { return paths(id, "session").size() == 3; }));

  // Deleting the session deletes its snapshots.
  fs::path store = data_ / "dev.pavora.app" / "changes" / id;
  // Checked before the deletion, so that the wait below cannot succeed merely because the path was
  // wrong.
  EXPECT_TRUE(fs::exists(store));
  client_->call("delete_session", {{"internalId", id}});
  EXPECT_TRUE(eventually([&] { return !fs::exists(store); }));
}

// x.txt is written between the two starts: it is a change for a, but already part of the baseline
// of b. Only y.txt is new to both.
TEST_F(SessionChanges, TwoSessionsInOneFolderCountFromTheirOwnStart) {
  auto a = start_session(repo_);
  write_text(repo_ / "x.txt", "x\n");
  auto b = start_session(repo_);
  write_text(repo_ / "y.txt", "y\n");
  EXPECT_EQ(paths(a, "session"), (std::vector<std::string>{"x.txt", "y.txt"}));
  EXPECT_EQ(paths(b, "session"), std::vector<std::string>{"y.txt"});
}

TEST_F(SessionChanges, BranchCountsFromWhereTheWorktreeBeganAndBigFilesAreNoted) {
  auto since = client_->mark();
  Json r = client_->call("start_worktree_session", {{"payload",
                                                     {{"label", "Branch"},
                                                      {"working_dir", repo_.string()},
                                                      {"mode", "normal"},
                                                      {"auto_bootstrap", false},
                                                      {"search_enabled", false}}},
                                                    {"branch", "pavora/changes"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  const std::string id = r["internal_id"].get<std::string>();
  // The worktree lies beside the repository, in a folder named after the last part of the branch:
  // pavora/changes becomes changes.
  const fs::path worktree = tmp_.path() / "repo.worktrees" / "changes";
  // There is no wait for a first baseline as in start_session, because the branch scope does not
  // count from the session's start.
  ASSERT_TRUE(client_->wait_terminal_text(id, "cwd: ", since)) << client_->stderr_text();

  // Committed on the branch and left uncommitted: both are the branch's work.
  write_text(worktree / "README", "on the branch\n");
  git_ok(worktree, {"commit", "-q", "-am", "branch work"});
  write_text(worktree / "new.txt", "new\n");
  // The branch the worktree came from moving on is not.
  write_text(repo_ / "src" / "main.c", "int main(void) { return 3; }\n");
  git_ok(repo_, {"commit", "-q", "-am", "main moves on"});
  // 11 << 20 is 11,534,336 bytes, one MiB above the limit of 10 MiB. The file must then appear in
  // the notes and not in the list.
  write_text(worktree / "big.bin", std::string(std::size_t{11} << 20, 'x'));

  Json c = changes(id, "branch");
  ASSERT_EQ(c["ok"], true) << c.dump();
  // README comes from the commit and new.txt from the working folder. src/main.c is missing
  // because it changed only in the original repository, after the worktree was made.
  EXPECT_EQ(paths(id, "branch"), (std::vector<std::string>{"README", "new.txt"}));
  EXPECT_EQ(c["notes"], Json::array({"Skipped big.bin: larger than 10 MiB"}));
}

TEST_F(SessionChanges, RevertAndUndoRestoreExactBytes) {
  // NUL bytes, bytes that are not UTF-8 and CRLF line ends: a path through text or a line-end
  // conversion would alter at least one of them.
  const std::string old_bin = "\x00\x01\xff\xfe binary\r\n\x00"s;
  const std::string new_bin = "\x89PNG\r\n\x1a\n\x00\x00"s;
  write_text(repo_ / "pic.bin", old_bin);
  git_ok(repo_, {"add", "pic.bin"});
  git_ok(repo_, {"commit", "-q", "-m", "pic"});
  auto id = start_session(repo_);
  // Read from disk before the edit, as the content was written by make_repo and not by this test.
  const std::string readme = bytes_of(repo_ / "README");

  write_text(repo_ / "README", "changed\r\nno newline at end");
  write_text(repo_ / "pic.bin", new_bin);
  write_text(repo_ / "added.bin", "\xff\x00new"s);
  Json list = changes(id, "session");
  ASSERT_EQ(list["files"].size(), 3u) << list.dump();
  EXPECT_EQ(diff(id, "session", "pic.bin")["binary"], true);

  // Each entry is a path, its bytes before the session's edit and its bytes after it. For
  // added.bin the state before is no file at all, so its revert must delete it. The s suffixes
  // give all three tuples the same type, which the braced list needs.
  for (auto [path, before, after] : {std::tuple{"README"s, readme, "changed\r\nno newline at end"s},
                                     std::tuple{"pic.bin"s, old_bin, new_bin},
                                     std::tuple{"added.bin"s, "<missing>"s, "\xff\x00new"s}}) {
    Json r = revert(id, "session", path);
    ASSERT_EQ(r["ok"], true) << path << r.dump();
    EXPECT_EQ(bytes_of(repo_ / path), before) << path;
    r = undo(id, path);
    ASSERT_EQ(r["ok"], true) << path << r.dump();
    EXPECT_EQ(bytes_of(repo_ / path), after) << path;
  }
  EXPECT_EQ(undo(id, "README")["ok"], false);                   // undone already
  EXPECT_EQ(revert(id, "session", "src/main.c")["ok"], false);  // unchanged
}

TEST_F(SessionChanges, HostilePathsStayInsideThePlainFolder) {
  fs::path outside = tmp_.path() / "outside";
  write_text(outside / "secret", "keep\n");
  auto id = start_session(plain_);
  // The first two names need care with quoting, the last two look like command options.
  const std::vector<std::string> names = {"with space.txt", "quo\"te's.txt", "-n", "--output=x"};
  // Each file contains its own name, so the first diff line below shows whether the right file was
  // read.
  for (const auto& n : names) write_text(plain_ / n, n + "\n");
  fs::create_directory_symlink(outside, plain_ / "link");

  auto listed = paths(id, "session");
  for (const auto& n : names) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), n), listed.end()) << n;
    Json d = diff(id, "session", n);
    ASSERT_EQ(d["ok"], true) << n << d.dump();
    EXPECT_EQ(d["hunks"][0]["lines"][0]["text"], n);
  }
  // The link is recorded as a link, never followed.
  EXPECT_NE(std::find(listed.begin(), listed.end(), "link"), listed.end());

  // These cover a step up, an absolute path, a way out through the link, a climb hidden behind a
  // plain first component, git's own folder and an empty path. Diff, revert and undo must each
  // refuse all of them.
  for (const std::string bad :
       {"../outside/secret", "/etc/passwd", "link/secret", "a/../../x", ".git/config", ""}) {
    for (const Json& r : {diff(id, "session", bad), revert(id, "session", bad), undo(id, bad)}) {
      EXPECT_EQ(r["ok"], false) << bad << r.dump();
    }
  }
  ASSERT_EQ(revert(id, "session", "-n")["ok"], true);
  EXPECT_FALSE(fs::exists(plain_ / "-n"));
  ASSERT_EQ(revert(id, "session", "link")["ok"], true);
  // symlink_status looks at the link itself. A plain exists follows it, and would also answer
  // false for a link that is still there but has lost its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(plain_ / "link")));
  ASSERT_EQ(undo(id, "link")["ok"], true);
  EXPECT_TRUE(fs::is_symlink(plain_ / "link"));
  // Reverting and undoing the link changed the link alone, not what it points to.
  EXPECT_EQ(bytes_of(outside / "secret"), "keep\n");
  // Git would take "--output=x" as an option and write its output to a file x; no such file means
  // the name was passed on as a path.
  EXPECT_FALSE(fs::exists(plain_ / "x"));
  EXPECT_EQ(bytes_of(plain_ / "--output=x"), "--output=x\n");
}

TEST_F(SessionChanges, NamesThatAreNotUtf8AreNamedByTheirBytes) {
  auto id = start_session(repo_);
  // Two Latin-1 names that both show as "caf\uFFFD.txt".
  const std::string e_acute = "caf\xe9.txt", e_grave = "caf\xe8.txt";
  write_text(repo_ / e_acute, "acute\n");
  write_text(repo_ / e_grave, "grave\n");
  Json list = changes(id, "session");
  ASSERT_EQ(list["files"].size(), 2u) << list.dump();
  std::map<std::string, std::string> bytes_by_content;
  for (const auto& f : list["files"]) {
    // The byte that is not UTF-8 is replaced by U+FFFD, which is ef bf bd in UTF-8. Both files now
    // show the same path, and only pathBytes tells them apart.
    EXPECT_EQ(f["path"], "caf\xef\xbf\xbd.txt");
    ASSERT_TRUE(f.contains("pathBytes")) << f.dump();
    Json d = client_->call("get_file_diff", {{"internalId", id},
                                             {"scope", "session"},
                                             {"path", f["path"]},
                                             {"pathBytes", f["pathBytes"]}});
    ASSERT_EQ(d["ok"], true) << d.dump();
    EXPECT_EQ(d["pathBytes"], f["pathBytes"]);
    // Nothing in the list says which entry is which, so the first line of each diff, "acute" or
    // "grave", becomes the key. If both requests had reached the same file, the map would hold one
    // entry and fail the size check.
    bytes_by_content[d["hunks"][0]["lines"][0]["text"]] = f["pathBytes"];
  }
  ASSERT_EQ(bytes_by_content.size(), 2u);
  // The path here names no file, so the revert can work only if pathBytes takes precedence over
  // it.
  const Json acute = {{"internalId", id},
                      {"scope", "session"},
                      {"path", "shown name, not used"},
                      {"pathBytes", bytes_by_content["acute"]}};
  ASSERT_EQ(client_->call("revert_file_change", acute)["ok"], true);
  EXPECT_FALSE(fs::exists(repo_ / e_acute));
  EXPECT_EQ(bytes_of(repo_ / e_grave), "grave\n");
  Json undo_acute = acute;
  // undo_revert has no scope argument, so it is dropped; the bytes still pick the file.
  undo_acute.erase("scope");
  ASSERT_EQ(client_->call("undo_revert", undo_acute)["ok"], true);
  EXPECT_EQ(bytes_of(repo_ / e_acute), "acute\n");

  // Bytes that are not base64 are refused by name, never read as some other file.
  for (const char* bad : {"Y2Fm6S50eHQ", "not base64!", "Y2Fm6S50eHR="}) {
    auto reply = client_->request(
        "revert_file_change",
        {{"internalId", id}, {"scope", "session"}, {"path", "x"}, {"pathBytes", bad}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("error", ""),
              "invalid args for command revert_file_change: key "
              "pathBytes: expected padded base64")
        << bad;
  }
  EXPECT_EQ(bytes_of(repo_ / e_acute), "acute\n");
}

TEST_F(SessionChanges, IgnoredFilesAboveASubfolderStayOut) {
  // The session works in a subfolder; what the repository ignores from above it is not its
  // work either.
  write_text(repo_ / ".gitignore", "*.log\n/src/gen/\n");
  git_ok(repo_, {"add", ".gitignore"});
  git_ok(repo_, {"commit", "-q", "-m", "ignore"});
  auto id = start_session(repo_ / "src");
  write_text(repo_ / "src" / "run.log", "ignored\n");
  write_text(repo_ / "src" / "gen" / "out.c", "ignored\n");
  write_text(repo_ / "src" / "new.c", "kept\n");
  // Paths are relative to the session's folder, so src/new.c is listed as new.c. run.log matches
  // *.log and gen/out.c matches /src/gen/, both rules standing one level above that folder.
  EXPECT_EQ(paths(id, "session"), std::vector<std::string>{"new.c"});
}

TEST_F(SessionChanges, BigDiffsAreCutRevertsAnnouncedAndHugeFoldersRefused) {
  auto id = start_session(plain_);
  std::string many;
  // 25,000 short lines, about 264 kB in all: over the line limit but well below 1 MiB. wide.txt is
  // the opposite, 3 MiB in a single line, so each file meets a different limit.
  for (int i = 0; i < 25'000; ++i) many += "line " + std::to_string(i) + "\n";
  write_text(plain_ / "long.txt", many);
  write_text(plain_ / "wide.txt", std::string(std::size_t{3} << 20, 'w') + "\n");
  for (const std::string name : {"long.txt", "wide.txt"}) {
    Json d = diff(id, "session", name);
    ASSERT_EQ(d["ok"], true) << d.dump().substr(0, 300);
    EXPECT_EQ(d["truncated"], true) << name;
    EXPECT_EQ(d["note"], "The diff is too large (over 1 MiB or 20,000 lines); it is cut here.");
    std::size_t lines = 0;
    for (const auto& h : d["hunks"]) lines += h["lines"].size();
    // An upper bound and not an exact count, because wide.txt is cut by size long before it has
    // many lines.
    EXPECT_LE(lines, 20'000u) << name;
  }

  // A revert changes the totals the sidebar shows, so it says so.
  auto since = client_->mark();
  ASSERT_EQ(revert(id, "session", "long.txt")["ok"], true);
  auto event = client_->wait_event(
      [&](const Json& e) {
        return e["event"] == "session-changes" && e["payload"]["internalId"] == id;
      },
      since);
  ASSERT_TRUE(event);
  // Only wide.txt is left, and its 3 MiB count as one added line.
  EXPECT_EQ((*event)["payload"]["totals"], (Json{{"added", 1}, {"files", 1}, {"removed", 0}}));

  // Past the file limit nothing is recorded, and the answer says why.
  const fs::path crowd = plain_ / "crowd";
  fs::create_directories(crowd);
  // The loop includes its upper bound, so it makes 100,001 files, one more than the limit. They
  // are empty because their number alone matters.
  for (int i = 0; i <= 100'000; ++i) {
    std::ofstream(crowd / std::to_string(i)) << "";
  }
  Json refused = changes(id, "session");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"],
            "The folder holds more than 100000 files, so its changes are not recorded.");
}

}  // namespace
}  // namespace pavora::testing
