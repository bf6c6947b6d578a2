// Sessions whose agent runs on another machine, end to end through `pavora --stdio` against a
// real sshd and tmux on this machine: attaching through a dropped connection and a restart, run
// tabs on the host, the failures, and the folder check.

#include <signal.h>

#include <fstream>
#include <string>

#include "shell/remote_host_fixture.hpp"

namespace pavora::testing {
namespace {
namespace fs = std::filesystem;

TEST_F(RemoteSessions, TheAgentLivesInTmuxThroughADroppedConnectionAndARestart) {
  const fs::path folder = scratch_.path() / "it's a \"project\" $HOME;x";
  fs::create_directories(folder);
  start();
  const std::string id = create(folder.string(), host_);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(client_->wait_terminal_text(id, "cwd: " + folder.string(), 0, 30s))
      << client_->terminal_text(id) << client_->stderr_text();
  type(id, "hello\r");
  ASSERT_TRUE(client_->wait_terminal_text(id, "echo: hello", 0, 20s));
  ASSERT_EQ(agent_pids().size(), 1u);
  const pid_t agent = agent_pids()[0];
  EXPECT_EQ(client_->terminal_text(id).find("[pavora-"), std::string::npos)
      << "tmux's status line is drawn";

  // The connection drops: the terminal here ends, the agent goes on there and is not counted as
  // ended.
  auto since = client_->mark();
  for (pid_t pid : ssh_terminals()) ::kill(pid, SIGKILL);
  auto lost = status(id, "disconnected", since);
  ASSERT_TRUE(lost) << client_->stderr_text();
  EXPECT_NE((*lost)["payload"]["detail"]["error"].get<std::string>().find("keeps running"),
            std::string::npos)
      << lost->dump();
  EXPECT_FALSE(status(id, "exited", since, 1s));
  EXPECT_TRUE(alive(agent));
  // It goes on working while nobody watches; a reconnect shows what it did meanwhile.
  tmux({"send-keys", "-t", "pavora-" + id + ":", "meanwhile", "Enter"});

  // Reconnecting (or selecting it again) attaches to the same agent; tmux draws its screen.
  since = client_->mark();
  Json r = client_->call("ensure_session_running", {{"internalId", id}});
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_TRUE(client_->wait_terminal_text(id, "echo: meanwhile", since, 20s))
      << client_->terminal_text(id, since);
  type(id, "again\r");
  EXPECT_TRUE(client_->wait_terminal_text(id, "echo: again", since, 20s))
      << client_->terminal_text(id, since);
  EXPECT_EQ(agent_pids(), std::vector<pid_t>{agent});
  EXPECT_FALSE(status(id, "disconnected", since, 1s));

  // So does a restart of Pavora, which leaves the agent running.
  client_->finish();
  EXPECT_TRUE(alive(agent));
  start();
  since = client_->mark();
  client_->call("ensure_session_running", {{"internalId", id}});
  type(id, "third\r");
  EXPECT_TRUE(client_->wait_terminal_text(id, "echo: third", since, 20s))
      << client_->terminal_text(id, since);
  EXPECT_EQ(agent_pids(), std::vector<pid_t>{agent});

  // Deleting the session ends it there.
  client_->call("delete_session", {{"internalId", id}});
  EXPECT_TRUE(eventually([&] { return !alive(agent); }, 20s));
}

TEST_F(RemoteSessions, RunTabsRunOnTheHostInTheSessionsFolder) {
  const fs::path folder = scratch_.path() / "tab's \"dir\" $HOME;x";
  fs::create_directories(folder);
  start();
  const std::string id = create(folder.string(), host_);
  ASSERT_TRUE(client_->wait_terminal_text(id, "cwd: " + folder.string(), 0, 30s));
  // A command the shell there reads: quotes, "$", ";" and a line break reach it as written.
  Json r =
      client_->call("start_terminal_task", {{"payload",
                                             {{"command",
                                               "printf 'in: %s\\n' \"$PWD\"; x='it'\\''s'; echo "
                                               "\"$x $((1+2))\";\necho on-$SSH_CONNECTION"},
                                              {"working_dir", "/somewhere/else"},
                                              {"owner_session_id", id}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  const std::string task = r["internal_id"];
  EXPECT_TRUE(client_->wait_terminal_text(task, "in: " + folder.string(), 0, 20s))
      << client_->terminal_text(task) << client_->stderr_text();
  EXPECT_TRUE(client_->wait_terminal_text(task, "it's 3", 0, 5s)) << client_->terminal_text(task);
  // It came through ssh: the shell there was told of its connection.
  EXPECT_TRUE(client_->wait_terminal_text(task, "on-127.0.0.1", 0, 5s))
      << client_->terminal_text(task);
  // One shared connection for the agent and its tab.
  std::size_t sockets = 0;
  for (const auto& e :
       fs::directory_iterator(scratch_.path() / "data" / "dev.pavora.app" / "ssh")) {
    sockets += e.is_socket() ? 1 : 0;
  }
  EXPECT_EQ(sockets, 1u);

  // The Changes view covers folders on this computer: a folder here of the same name (the
  // "host" is this machine) is neither listed nor snapshotted.
  const std::string answer =
      "The Changes view covers sessions on this computer for now: this session's folder is on " +
      host_ + ".";
  r = client_->call("get_session_changes", {{"internalId", id}, {"scope", "session"}});
  EXPECT_EQ(r["ok"], false) << r.dump();
  EXPECT_EQ(r["error"], answer);
  r = client_->call("get_file_diff", {{"internalId", id}, {"scope", "turn"}, {"path", "a.txt"}});
  EXPECT_EQ(r["error"], answer) << r.dump();
  EXPECT_FALSE(fs::exists(scratch_.path() / "data" / "dev.pavora.app" / "changes" / id));
}

TEST_F(RemoteSessions, FailuresSayWhatWentWrongAndLeaveNothingRunning) {
  start();
  struct Case {
    const char* what;
    std::string host;
    std::string folder;
    std::string error;  // part of the status's error
  };
  const Case cases[] = {
      {"a folder that is not there", host_, "/no/such/folder", "folder does not exist"},
      {"a host that does not answer", "127.0.0.1:" + std::to_string(free_port()),
       scratch_.path().string(), "connection to"},
      {"a login the host refuses", "pavora-no-such-user@127.0.0.1:" + std::to_string(port_),
       scratch_.path().string(), "connection to"},
  };
  for (const auto& c : cases) {
    auto since = client_->mark();
    const std::string id = create(c.folder, c.host);
    auto status = exited(id, since);
    ASSERT_TRUE(status) << c.what;
    EXPECT_NE((*status)["payload"]["detail"]["error"].get<std::string>().find(c.error),
              std::string::npos)
        << c.what << ": " << status->dump();
  }
  EXPECT_TRUE(agent_pids().empty());
  EXPECT_TRUE(ssh_terminals().empty());

  // What the user typed as a host is checked before anything starts.
  for (const char* bad : {"-oProxyCommand=touch x", "host name"}) {
    Json r = client_->call("start_new_session", {{"payload",
                                                  {{"label", "x"},
                                                   {"working_dir", "/srv"},
                                                   {"mode", "normal"},
                                                   {"auto_bootstrap", false},
                                                   {"search_enabled", false},
                                                   {"remote", bad}}}});
    EXPECT_EQ(r["ok"], false) << bad;
    EXPECT_TRUE(r["internal_id"].is_null()) << bad;
  }
}

TEST_F(RemoteSessions, TheFolderCheckListsTheFolderOnTheHost) {
  const fs::path folder = scratch_.path() / "with space";
  fs::create_directories(folder / "src");
  std::ofstream(folder / "README") << "x";
  start();
  Json r = client_->call("check_remote_folder",
                         {{"remote", host_}, {"workingDir", folder.string()}}, 30s);
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["entries"], Json::array({"README", "src/"}));
  r = client_->call("check_remote_folder",
                    {{"remote", host_}, {"workingDir", (folder / "gone").string()}}, 30s);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "The folder does not exist on " + host_ + ".");
}

}  // namespace
}  // namespace pavora::testing
