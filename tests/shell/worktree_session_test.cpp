// Sessions in a git worktree of their own, driven through `pavora --stdio` against the
// stand-in agent and real git in scratch repositories.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/branch_name.hpp"
#include "shell/git_test_support.hpp"
#include "shell/stdio_client.hpp"
#include "shell/worktree_commands.hpp"

namespace pavora::testing {
namespace {
namespace fs = std::filesystem;
using shell::testing::branch_exists;
using shell::testing::git_ok;
using shell::testing::make_repo;
using shell::testing::tree_of;
using shell::testing::write_text;

// The stored list as it is on disk now; an empty array while there is none to read.
Json stored_at(const fs::path& p) {
  Json list = Json::parse(file_text(p), nullptr, false);
  return list.is_array() ? list : Json::array();
}

class WorktreeSessions : public ::testing::Test {
 protected:
  WorktreeSessions() { fs::create_directories(plain_); }

  // `path_tail` follows the stand-in's folder on the backend's PATH.
  void start(const std::string& path_tail = "") {
    StdioClient::Options options;
    options.data_home = data_;
    const char* path = std::getenv("PATH");
    options.env = {
        {"PATH", std::string(PAVORA_FIXTURES_DIR) + "/bin:" +
                     (path_tail.empty() ? std::string(path ? path : "/usr/bin:/bin") : path_tail)},
        {"PVR_AUTO_CREATE", "\x01"},
        {"PVR_AUTO_CREATE_DIR", "\x01"},
    };
    client_ = std::make_unique<StdioClient>(options);
  }

  fs::path store() const { return data_ / "dev.pavora.app" / "sessions.json"; }
  Json on_disk() const { return stored_at(store()); }

  Json payload(const fs::path& folder) const {
    return Json{{"label", "Fix login"},
                {"working_dir", folder.string()},
                {"mode", "normal"},
                {"auto_bootstrap", true},
                {"search_enabled", false}};
  }

  Json sessions() { return client_->call("load_sessions")["sessions"]; }

  // Creates a worktree session and waits for its agent's first words.
  std::string create_in_worktree(const std::string& branch) {
    auto since = client_->mark();
    Json r =
        client_->call("start_worktree_session", {{"payload", payload(repo_)}, {"branch", branch}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    if (r["ok"] != true) return {};
    std::string id = r["internal_id"].get<std::string>();
    EXPECT_TRUE(client_->wait_terminal_text(id, "cwd: ", since)) << client_->stderr_text();
    return id;
  }

  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  fs::path repo_ = make_repo(tmp_.path());
  fs::path plain_ = tmp_.path() / "plain";
  fs::path worktrees_ = tmp_.path() / "repo.worktrees";
  std::unique_ptr<StdioClient> client_;
};

TEST_F(WorktreeSessions, TheDialogLearnsWhetherAFolderIsInARepository) {
  start();
  Json in_repo =
      client_->call("inspect_git_repository", {{"workingDir", (repo_ / "src").string()}});
  EXPECT_EQ(in_repo.dump(), Json({{"branch", "main"},
                                  {"error", nullptr},
                                  {"isRepository", true},
                                  {"repository", repo_.string()},
                                  {"worktreesFolder", worktrees_.string()}})
                                .dump());
  Json outside = client_->call("inspect_git_repository", {{"workingDir", plain_.string()}});
  EXPECT_EQ(outside["isRepository"], false);
  EXPECT_EQ(outside["branch"], nullptr);
  EXPECT_EQ(outside["error"], "Not a git repository: " + plain_.string());
}

// git that takes its time (a slow disk, a repository being repacked) holds up only the command
// waiting for it: the others are answered meanwhile, and its own answer comes when git is done.
TEST_F(WorktreeSessions, ASlowGitHoldsOnlyTheCommandWaitingForIt) {
  const fs::path slow_bin = tmp_.path() / "slow-bin";
  fs::create_directories(slow_bin);
  write_text(slow_bin / "git", "#!/bin/sh\nsleep 2\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(slow_bin / "git", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  start(slow_bin.string() + ":" + (path ? path : "/usr/bin:/bin"));

  client_->send_line(Json{
      {"id", "slow"}, {"cmd", "inspect_git_repository"}, {"args", {{"workingDir", repo_.string()}}}}
                         .dump());
  EXPECT_EQ(client_->call("load_sessions", Json::object(), 1500ms)["sessions"], Json::array());
  EXPECT_FALSE(client_->wait_reply("slow", 0ms));
  auto slow = client_->wait_reply("slow", 30s);
  ASSERT_TRUE(slow);
  EXPECT_EQ((*slow)["result"]["isRepository"], true) << slow->dump();
  EXPECT_EQ(client_->finish(), 0);
}

// A checkout that hangs (a post-checkout hook that never ends) holds only its own command:
// others are answered meanwhile, a second creation of the same branch or folder is refused
// while it runs (its clean-up could remove the other's worktree), and the user's cancel ends
// it with a clear error and nothing of it left behind.
TEST_F(WorktreeSessions, AHangingCreationKeepsItsBranchAndFolderAndCanBeCancelled) {
  const fs::path started = tmp_.path() / "hook-started";
  const fs::path hook = repo_ / ".git" / "hooks" / "post-checkout";
  write_text(hook, "#!/bin/sh\n: > '" + started.string() + "'\nexec sleep 60\n");
  fs::permissions(hook, fs::perms::owner_all);
  start();
  auto since = client_->mark();
  auto creation = [&](const std::string& branch, const std::string& request) {
    return Json{{"payload", payload(repo_)}, {"branch", branch}, {"requestId", request}};
  };
  client_->send_line(Json{{"id", "hung"},
                          {"cmd", "start_worktree_session"},
                          {"args", creation("pavora/hung", "dialog-1")}}
                         .dump());
  ASSERT_TRUE(eventually([&] { return fs::exists(started); }, 20s)) << client_->stderr_text();
  EXPECT_EQ(client_->call("load_sessions", Json::object(), 1500ms)["sessions"], Json::array());

  const std::string busy = shell::kWorktreeBusy;
  struct Second {
    const char* what;
    std::string branch;
    std::string request;
    std::string error;
  };
  const Second seconds[] = {
      {"same branch", "pavora/hung", "dialog-2", busy + "pavora/hung"},
      {"same folder, other branch", "hung", "dialog-3", busy + "hung"},
      {"same request id", "other", "dialog-1",
       "A worktree creation with this request id is under way already"},
  };
  for (const auto& c : seconds) {
    SCOPED_TRACE(c.what);
    Json r = client_->call("start_worktree_session", creation(c.branch, c.request), 5s);
    EXPECT_EQ(r.dump(), Json({{"ok", false}, {"internal_id", nullptr}, {"error", c.error}}).dump());
  }
  EXPECT_TRUE(fs::exists(worktrees_ / "hung" / "README"));
  EXPECT_FALSE(client_->wait_reply("hung", 0ms));

  EXPECT_EQ(client_->call("cancel_worktree_start", {{"requestId", "dialog-9"}}).dump(),
            Json({{"ok", false}, {"error", shell::kNoStartRequest}}).dump());
  EXPECT_EQ(client_->call("cancel_worktree_start", {{"requestId", "dialog-1"}}).dump(),
            R"({"ok":true,"error":null})");
  auto hung = client_->wait_reply("hung", 20s);
  ASSERT_TRUE(hung);
  EXPECT_EQ(
      (*hung)["result"].dump(),
      Json({{"ok", false}, {"internal_id", nullptr}, {"error", shell::kWorktreeStartCancelled}})
          .dump());
  // Nothing of it is left: no folder, no branch, no worktree in git's list, no session.
  EXPECT_FALSE(fs::exists(worktrees_));
  for (const char* branch : {"pavora/hung", "hung", "other"}) {
    EXPECT_FALSE(branch_exists(repo_, branch)) << branch;
  }
  EXPECT_EQ(git_ok(repo_, {"worktree", "list", "--porcelain"}).find("hung"), std::string::npos);
  EXPECT_EQ(sessions(), Json::array());
  EXPECT_TRUE(client_->events("sessions-updated", since).empty());
  EXPECT_EQ(client_->call("cancel_worktree_start", {{"requestId", "dialog-1"}})["error"],
            shell::kNoStartRequest);

  // The branch and folder are free again.
  fs::remove(hook);
  create_in_worktree("pavora/hung");
  EXPECT_TRUE(fs::exists(worktrees_ / "hung" / "README"));
}

TEST_F(WorktreeSessions, CreatesTheSessionInItsOwnWorktree) {
  start();
  auto since = client_->mark();
  Json r = client_->call("start_worktree_session",
                         {{"payload", payload(repo_ / "src")}, {"branch", "pavora/fix-login"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  const std::string id = r["internal_id"].get<std::string>();
  const fs::path worktree = worktrees_ / "fix-login";

  // The agent works in the worktree's counterpart of the chosen folder.
  ASSERT_TRUE(client_->wait_terminal_text(id, "cwd: " + (worktree / "src").string(), since))
      << client_->terminal_text(id, since);
  EXPECT_TRUE(
      client_->wait_terminal_text(id, "argv: -C " + (worktree / "src").string() + "\r", since));
  Json s = sessions()[0];
  EXPECT_EQ(s["working_dir"], (worktree / "src").string());
  EXPECT_EQ(s["worktree_path"], worktree.string());
  EXPECT_EQ(s["worktree_branch"], "pavora/fix-login");
  EXPECT_EQ(s["worktree_repo"], repo_.string());
  EXPECT_EQ(git_ok(worktree, {"symbolic-ref", "--short", "HEAD"}), "pavora/fix-login\n");
  // Stored as it is shown, and announced.
  EXPECT_TRUE(eventually([&] { return on_disk()[0] == s; })) << on_disk().dump();
  auto updated = client_->events("sessions-updated", since);
  ASSERT_FALSE(updated.empty());
  EXPECT_EQ(updated.back()["payload"]["sessions"][0], s);

  // Without the option the session runs in the folder itself and the record has no new keys.
  Json plain = client_->call("start_new_session", {{"payload", payload(repo_)}});
  ASSERT_EQ(plain["ok"], true);
  ASSERT_TRUE(eventually([&] { return on_disk().size() == 2; }));
  for (const auto& record : on_disk()) {
    if (record["internal_id"] != plain["internal_id"]) continue;
    EXPECT_EQ(record["working_dir"], repo_.string());
    EXPECT_EQ(record.size(), 14u) << record.dump();
  }
}

TEST_F(WorktreeSessions, ErrorsCreateNoSessionAndLeaveNoFolder) {
  git_ok(repo_, {"branch", "taken"});
  fs::create_directories(worktrees_ / "occupied");
  // A PATH holding /usr/local/bin is given to children unchanged: here it holds no git.
  const std::string no_git = (tmp_.path() / "none" / "usr/local/bin").string();
  struct Case {
    const char* what;
    std::string path_tail;
    fs::path folder;
    std::string branch;
    std::string base;
    std::string error;
    std::string remote = {};  // the payload's host, when it names one
  };
  const Case cases[] = {
      {"not a repository", "", plain_, "b1", "", "Not a git repository: " + plain_.string()},
      {"branch exists", "", repo_, "taken", "", "Branch already exists: taken"},
      {"folder exists", "", repo_, "pavora/occupied", "",
       "Folder already exists: " + (worktrees_ / "occupied").string()},
      {"invalid branch", "", repo_, "a..b", "", "Not a valid branch name: a..b"},
      {"unknown base", "", repo_, "b2", "v9", "Base is not a commit: v9"},
      {"git missing", no_git, repo_, "b3", "", shell::kGitMissing},
      {"on another machine", "", repo_, "b4", "", "Worktree sessions run on this computer only.",
       "devbox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.path_tail);
    const auto before = tree_of(tmp_.path() / "repo.worktrees");
    auto since = client_->mark();
    Json args = {{"payload", payload(c.folder)}, {"branch", c.branch}};
    if (!c.base.empty()) args["base"] = c.base;
    if (!c.remote.empty()) args["payload"]["remote"] = c.remote;
    Json r = client_->call("start_worktree_session", args);
    EXPECT_EQ(r.dump(), Json({{"ok", false}, {"internal_id", nullptr}, {"error", c.error}}).dump());
    EXPECT_EQ(sessions(), Json::array());
    EXPECT_TRUE(client_->events("sessions-updated", since).empty());
    EXPECT_FALSE(fs::exists(store()));
    EXPECT_EQ(tree_of(tmp_.path() / "repo.worktrees"), before);
    if (c.branch != "taken") {
      EXPECT_FALSE(branch_exists(repo_, c.branch));
    }
    client_->finish();
  }
}

TEST_F(WorktreeSessions, DeleteRemovesACleanWorktreeButNeverTheBranch) {
  start();
  const std::string id = create_in_worktree("pavora/clean");
  const fs::path worktree = worktrees_ / "clean";
  ASSERT_TRUE(fs::exists(worktree));

  Json r = client_->call("delete_session_and_worktree", {{"internalId", id}});
  EXPECT_EQ(r.dump(), R"({"ok":true,"error":null})");
  EXPECT_EQ(sessions(), Json::array());
  EXPECT_FALSE(fs::exists(worktree));
  EXPECT_FALSE(fs::exists(worktrees_));
  EXPECT_TRUE(branch_exists(repo_, "pavora/clean"));
  EXPECT_EQ(count_processes_with_arg(worktree.string()), 0);

  Json missing = client_->call("delete_session_and_worktree", {{"internalId", id}});
  EXPECT_EQ(missing["error"], shell::kSessionNotFound);
}

// The check that decides whether a worktree may go asks git once; removing it does not ask
// again.
TEST_F(WorktreeSessions, DeleteAsksGitOnceWhetherTheWorktreeMayGo) {
  const fs::path bin = tmp_.path() / "logging-bin";
  const fs::path log = tmp_.path() / "git-calls";
  write_text(bin / "git",
             "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  start(bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  const std::string id = create_in_worktree("pavora/once");
  fs::remove(log);

  EXPECT_EQ(client_->call("delete_session_and_worktree", {{"internalId", id}})["ok"], true);
  const std::string calls = file_text(log);
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = calls.find(what); at != std::string::npos; at = calls.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(" status "), 1u) << calls;
  EXPECT_EQ(count(" worktree list "), 1u) << calls;
  EXPECT_EQ(count(" worktree remove "), 1u) << calls;
  EXPECT_FALSE(fs::exists(worktrees_ / "once"));
}

TEST_F(WorktreeSessions, DeleteKeepsADirtyWorktreeAndTheSession) {
  start();
  const std::string id = create_in_worktree("pavora/dirty");
  const fs::path worktree = worktrees_ / "dirty";
  write_text(worktree / "work-in-progress.txt", "unsaved thoughts\n");

  auto since = client_->mark();
  Json refused = client_->call("delete_session_and_worktree", {{"internalId", id}});
  EXPECT_EQ(refused.dump(), Json({{"ok", false}, {"error", shell::kWorktreeHasChanges}}).dump());
  // Nothing changed: the session, its running agent and every file stay.
  EXPECT_EQ(sessions().size(), 1u);
  EXPECT_TRUE(client_->events("sessions-updated", since).empty());
  EXPECT_EQ(client_->call("inspect_sessions")["sessions"][0]["pty"]["hasPty"], true);
  EXPECT_EQ(file_text(worktree / "work-in-progress.txt"), "unsaved thoughts\n");

  // "Keep worktree": the plain delete takes the session alone.
  EXPECT_EQ(client_->call("delete_session", {{"internalId", id}})["ok"], true);
  EXPECT_EQ(sessions(), Json::array());
  EXPECT_TRUE(fs::exists(worktree / "work-in-progress.txt"));
  EXPECT_TRUE(branch_exists(repo_, "pavora/dirty"));
}

// Every reason to keep a worktree is found before the agent is stopped: the refusal changes
// nothing, the session and its running agent included. Files git ignores are kept like changes.
TEST_F(WorktreeSessions, DeleteRefusalsAreFoundBeforeTheAgentIsStopped) {
  write_text(repo_ / ".gitignore", ".env.codex.local\ndata.sqlite\n");
  git_ok(repo_, {"add", ".gitignore"});
  git_ok(repo_, {"commit", "-q", "-m", "ignore secrets"});
  const fs::path library = make_repo(tmp_.path() / "library");
  struct Case {
    const char* what;
    std::string branch;
    std::function<void(const fs::path&)> prepare;
    std::string error;
    std::string kept;  // a file that must still be there
  };
  const std::vector<Case> cases = {
      {"files git ignores", "pavora/ignored",
       [](const fs::path& w) {
         write_text(w / ".env.codex.local", "TOKEN=secret\n");
         write_text(w / "data.sqlite", "rows");
       },
       "The worktree has files git ignores: .env.codex.local, data.sqlite, so it was kept.",
       ".env.codex.local"},
      {"locked", "pavora/locked",
       [&](const fs::path& w) {
         git_ok(repo_, {"worktree", "lock", "--reason", "on a removable disk", w.string()});
       },
       "The worktree is locked (on a removable disk), so it was kept.", "README"},
      {"submodule", "pavora/submodule",
       [&](const fs::path& w) {
         git_ok(w, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(),
                    "library"});
         git_ok(w, {"commit", "-q", "-m", "add library"});
       },
       "The worktree holds submodules, which git does not remove, so it was kept.",
       "library/README"},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = create_in_worktree(c.branch);
    const fs::path worktree = worktrees_ / shell::worktree_folder_name(c.branch);
    c.prepare(worktree);
    auto since = client_->mark();
    Json r = client_->call("delete_session_and_worktree", {{"internalId", id}});
    EXPECT_EQ(r.dump(), Json({{"ok", false}, {"error", c.error}}).dump());
    // (Other sessions' agents may report their ids meanwhile: only this one must stay.)
    for (const auto& event : client_->events("sessions-updated", since)) {
      const auto& listed = event["payload"]["sessions"];
      EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                              [&](const Json& s) { return s["internal_id"] == id; }));
    }
    bool running = false;
    const Json inspected = client_->call("inspect_sessions");
    for (const auto& s : inspected["sessions"]) {
      if (s["internalId"] == id) running = s["pty"]["hasPty"] == true;
    }
    EXPECT_TRUE(running);
    EXPECT_TRUE(fs::exists(worktree / c.kept));
  }
  EXPECT_EQ(sessions().size(), cases.size());
}

// A repository reached through a symlink may live at a path that is not UTF-8, which a session
// record cannot hold: refused before anything is made, and the list goes on being written.
TEST_F(WorktreeSessions, ARepositoryPathThatIsNotUtf8IsRefusedAndTheListStaysWritable) {
  const fs::path odd = tmp_.path() / "r\xff";
  fs::create_directories(odd);
  git_ok(odd, {"init", "-q", "-b", "main"});
  git_ok(odd, {"commit", "-q", "--allow-empty", "-m", "initial"});
  const fs::path link = tmp_.path() / "link";
  fs::create_directory_symlink(odd, link);
  start();

  Json r = client_->call("start_worktree_session", {{"payload", payload(link)}, {"branch", "b"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["internal_id"], nullptr);
  EXPECT_TRUE(
      r["error"].get<std::string>().starts_with("The repository's path is not valid UTF-8: "))
      << r.dump();
  EXPECT_FALSE(branch_exists(odd, "b"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "r\xff.worktrees"));
  EXPECT_EQ(sessions(), Json::array());

  Json plain = client_->call("start_new_session", {{"payload", payload(plain_)}});
  ASSERT_EQ(plain["ok"], true) << plain.dump();
  ASSERT_EQ(client_->call("rename_session",
                          {{"internalId", plain["internal_id"]}, {"label", "renamed"}})["ok"],
            true);
  EXPECT_TRUE(eventually([&] {
    return on_disk().size() == 1 && on_disk()[0]["label"] == "renamed";
  })) << on_disk().dump();
}

// A worktree git can no longer read (its link to the repository gone) is an error that, like a
// refusal, leaves the session and its agent running.
TEST_F(WorktreeSessions, DeleteOfAWorktreeGitCannotReadChangesNothing) {
  start();
  const std::string id = create_in_worktree("pavora/broken");
  const fs::path worktree = worktrees_ / "broken";
  fs::remove(worktree / ".git");

  Json r = client_->call("delete_session_and_worktree", {{"internalId", id}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"].get<std::string>().rfind("git status failed: ", 0), 0u) << r.dump();
  EXPECT_EQ(sessions().size(), 1u);
  EXPECT_EQ(client_->call("inspect_sessions")["sessions"][0]["pty"]["hasPty"], true);
  EXPECT_TRUE(fs::exists(worktree / "README"));
}

// Lists written before sessions had worktrees load, and are written back with every value they
// held; a worktree record keeps its keys through a rewrite.
TEST_F(WorktreeSessions, OlderListsLoadAndSaveWithoutLoss) {
  const Json old_full = {{"internal_id", "local-1"},
                         {"codex_id", "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b"},
                         {"label", "old"},
                         {"created_at", "2025-01-31T09:05:07+00:00"},
                         {"last_used_at", "2025-01-31T09:05:07.123+00:00"},
                         {"working_dir", repo_.string()},
                         {"mode", "dangerous"},
                         {"auto_bootstrap", true},
                         {"search_enabled", true},
                         {"auto_run_tabs", true},
                         {"run_tabs_instructed", true},
                         {"stream_run_output", true},
                         {"stream_interval_ms", 2000},
                         {"stream_errors_only", true}};
  Json oldest = old_full;  // before the run-tab keys existed
  oldest["internal_id"] = "local-2";
  for (auto key : {"auto_run_tabs", "run_tabs_instructed", "stream_run_output",
                   "stream_interval_ms", "stream_errors_only", "codex_id"}) {
    oldest.erase(key);
  }
  Json with_worktree = old_full;
  with_worktree["internal_id"] = "local-3";
  with_worktree["worktree_path"] = (worktrees_ / "x").string();
  with_worktree["worktree_branch"] = "pavora/x";
  with_worktree["worktree_repo"] = repo_.string();
  Json stored = Json::array({old_full, oldest, with_worktree});
  write_text(store(), stored.dump(2));

  start();
  Json loaded = sessions();
  ASSERT_EQ(loaded.size(), 3u);
  // A rename makes the backend write the whole list again.
  ASSERT_EQ(
      client_->call("rename_session", {{"internalId", "local-2"}, {"label", "renamed"}})["ok"],
      true);
  // The list is written off the command path: wait for it.
  ASSERT_TRUE(eventually([&] { return on_disk()[1]["label"] == "renamed"; }));
  Json written = on_disk();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0], old_full);
  // The keys it lacked come back with their defaults; nothing it had is lost.
  EXPECT_EQ(written[1]["label"], "renamed");
  for (auto& [key, value] : oldest.items()) {
    if (key != "label" && key != "last_used_at") {
      EXPECT_EQ(written[1][key], value) << key;
    }
  }
  EXPECT_EQ(written[1]["codex_id"], nullptr);
  EXPECT_EQ(written[1]["stream_interval_ms"], 4000);
  EXPECT_FALSE(written[1].contains("worktree_path"));
  EXPECT_EQ(written[2], with_worktree);
}

}  // namespace
}  // namespace pavora::testing
