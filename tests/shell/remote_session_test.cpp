// Sessions whose agent runs on another machine, end to end through `pavora --stdio`: a real
// sshd on 127.0.0.1 (throw-away host and user keys in a scratch folder), the system's ssh client
// and tmux, and the stand-in agent on the "host's" PATH.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "shell/stdio_client.hpp"

extern char** environ;

namespace pavora::testing {
namespace {
namespace fs = std::filesystem;

// Runs a program to its end (argument list, no shell); its exit status.
int run(std::vector<std::string> argv, const std::vector<std::string>& env = {}) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> all_env = env;
  for (char** e = environ; *e; ++e) all_env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : all_env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Pids of live processes named `name` whose arguments hold `arg`.
std::vector<pid_t> processes(const std::string& name, const std::string& arg) {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = file_text(entry.path() / "cmdline");
    std::vector<std::string> args;
    for (std::size_t start = 0; start < cmdline.size();) {
      auto end = cmdline.find('\0', start);
      if (end == std::string::npos) end = cmdline.size();
      args.push_back(cmdline.substr(start, end - start));
      start = end + 1;
    }
    if (args.empty() || fs::path(args[0]).filename() != name) continue;
    if (std::find(args.begin(), args.end(), arg) != args.end()) pids.push_back(std::stoi(pid));
  }
  return pids;
}

// Pids of live processes other than this one whose command line mentions `text`.
std::vector<pid_t> processes_mentioning(const std::string& text) {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoi(pid) == ::getpid()) continue;
    if (file_text(entry.path() / "cmdline").find(text) != std::string::npos) {
      pids.push_back(std::stoi(pid));
    }
  }
  return pids;
}

bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

class RemoteSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists("/usr/sbin/sshd")) << "openssh-server is needed (scripts/install-deps)";
    const fs::path d = scratch_.path();
    fs::create_directories(remote_bin_);
    fs::create_directories(local_bin_);
    fs::create_directories(d / "tmux");
    fs::permissions(d / "tmux", fs::perms::owner_all);
    // The host's PATH: the stand-in agent and just what the host side needs.
    fs::create_symlink(fs::path(PAVORA_FIXTURES_DIR) / "bin" / "codex", remote_bin_ / "codex");
    for (const char* tool : {"tmux", "sh", "ls", "head", "perl", "date", "wc", "tail", "mkdir"}) {
      for (const char* dir : {"/usr/bin", "/bin"}) {
        if (fs::exists(fs::path(dir) / tool) && !fs::exists(remote_bin_ / tool)) {
          fs::create_symlink(fs::path(dir) / tool, remote_bin_ / tool);
        }
      }
    }
    for (const char* key : {"host_key", "user_key"}) {
      ASSERT_EQ(
          run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (d / key).string()}),
          0);
    }
    fs::copy_file(d / "user_key.pub", d / "authorized_keys");
    port_ = free_port();
    std::ofstream(d / "sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << (d / "host_key").string()
        << "\nAuthorizedKeysFile " << (d / "authorized_keys").string() << "\nPidFile "
        << (d / "sshd.pid").string()
        << "\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
           "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\nLogLevel ERROR\n"
        << "SetEnv PATH=" << remote_bin_.string() << " TMUX_TMPDIR=" << (d / "tmux").string()
        << " PVR_FAKE_CODEX_RECORD=" << record_.string() << " CODEX_HOME=" << codex_home_.string()
        << " PVR_FAKE_CODEX_ROLLOUT=1 PVR_FAKE_CODEX_HIDE_ID=1\n";
    std::ofstream(d / "ssh_config")
        << "Host *\n  IdentityFile " << (d / "user_key").string()
        << "\n  IdentitiesOnly yes\n  UserKnownHostsFile " << (d / "known_hosts").string()
        << "\n  StrictHostKeyChecking accept-new\n  LogLevel ERROR\n";
    // The user's own ssh configuration is read as ssh reads it; here, the scratch one.
    std::ofstream(local_bin_ / "ssh")
        << "#!/bin/sh\nexec /usr/bin/ssh -F '" << (d / "ssh_config").string() << "' \"$@\"\n";
    fs::permissions(local_bin_ / "ssh", fs::perms::owner_all);
    if (::geteuid() == 0) fs::create_directories("/run/sshd");  // sshd's privilege separation

    std::string sshd = "/usr/sbin/sshd", dash_d = "-D", dash_e = "-e", dash_f = "-f",
                config = (d / "sshd_config").string();
    char* argv[] = {sshd.data(),   dash_d.data(), dash_e.data(),
                    dash_f.data(), config.data(), nullptr};
    // Its log goes to a file: a connection it still serves must not hold the test's output open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (d / "sshd.log").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int spawned = ::posix_spawn(&sshd_, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    ASSERT_TRUE(eventually([&] { return accepts(port_); })) << "sshd did not start";
    const passwd* pw = ::getpwuid(::geteuid());
    host_ = std::string(pw->pw_name) + "@127.0.0.1:" + std::to_string(port_);
  }

  void TearDown() override {
    if (client_) client_->finish();
    run({(remote_bin_ / "tmux").string(), "-L", "pavora", "kill-server"},
        {"TMUX_TMPDIR=" + (scratch_.path() / "tmux").string()});
    if (sshd_ > 0) {
      ::kill(sshd_, SIGTERM);
      ::waitpid(sshd_, nullptr, 0);
    }
    // What the test started and may outlive it: shared connections (named after their socket in
    // the scratch folder), the host's side of them, the agents.
    for (pid_t pid : processes_mentioning(scratch_.path().string())) ::kill(pid, SIGKILL);
  }

  void start() {
    StdioClient::Options options;
    options.data_home = scratch_.path() / "data";
    const char* path = std::getenv("PATH");
    options.env = {{"PATH", local_bin_.string() + ":" + (path ? path : "/usr/bin:/bin")},
                   {"PVR_AUTO_CREATE", "\x01"},
                   {"SHELL", "\x01"},
                   {"PAVORA_CODEX", "\x01"}};
    client_ = std::make_unique<StdioClient>(options);
  }

  std::string create(const std::string& folder, const std::string& host) {
    Json r = client_->call("start_new_session", {{"payload",
                                                  {{"label", "remote"},
                                                   {"working_dir", folder},
                                                   {"mode", "normal"},
                                                   {"auto_bootstrap", false},
                                                   {"search_enabled", false},
                                                   {"remote", host}}}});
    EXPECT_TRUE(r["internal_id"].is_string()) << r.dump();
    return r["internal_id"].is_string() ? r["internal_id"].get<std::string>() : "";
  }

  // The stand-in's pids so far, from its record.
  std::vector<pid_t> agent_pids() const {
    std::vector<pid_t> pids;
    std::istringstream in(file_text(record_));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("pid\t", 0) == 0) pids.push_back(std::stoi(line.substr(line.rfind('\t') + 1)));
    }
    return pids;
  }

  // The agents' ssh terminals this test's Pavora started (other tests may run beside it).
  std::vector<pid_t> ssh_terminals() const {
    std::vector<pid_t> mine;
    for (pid_t pid : processes("ssh", "-tt")) {
      if (file_text("/proc/" + std::to_string(pid) + "/cmdline").find(scratch_.path().string()) !=
          std::string::npos) {
        mine.push_back(pid);
      }
    }
    return mine;
  }

  // Waits for the page to be told the session's transcript is followed.
  bool following(const std::string& id, std::size_t since) {
    return client_
        ->wait_event(
            [&](const Json& e) {
              return e["event"] == "agent-transcript" && e["payload"]["internalId"] == id &&
                     e["payload"]["following"] == true;
            },
            since, 20s)
        .has_value();
  }

  // A recorded transcript's first turn with its token usage (lines 2 to 13).
  static std::string first_turn_with_usage() {
    std::ifstream in(fs::path(PAVORA_FIXTURES_DIR) / "codex-cli-0.177" /
                     "rollout-two-turns-usage.jsonl");
    std::string lines, line;
    for (int n = 1; std::getline(in, line); ++n) {
      if (n >= 2 && n <= 13) lines += line + "\n";
    }
    return lines;
  }

  void type(const std::string& id, const std::string& text) {
    client_->call("send_terminal_input", {{"internalId", id}, {"data", text}});
  }

  std::optional<Json> status(const std::string& id, const std::string& name, std::size_t since,
                             std::chrono::milliseconds wait = 30s) {
    return client_->wait_event(
        [&](const Json& e) {
          return e["event"] == "session-status" && e["payload"]["internalId"] == id &&
                 e["payload"]["status"] == name;
        },
        since, wait);
  }

  // The list announced with session `id` in thread `thread`.
  std::optional<Json> wait_codex_id(const std::string& id, const std::string& thread,
                                    std::size_t since) {
    return client_->wait_event(
        [&](const Json& e) {
          if (e["event"] != "sessions-updated") return false;
          for (const auto& s : e["payload"]["sessions"]) {
            if (s["internal_id"] == id && s["codex_id"] == thread) return true;
          }
          return false;
        },
        since, 30s);
  }

  std::optional<Json> exited(const std::string& id, std::size_t since) {
    return status(id, "exited", since);
  }

  TempDir scratch_;
  fs::path remote_bin_ = scratch_.path() / "remote-bin";
  fs::path local_bin_ = scratch_.path() / "local-bin";
  fs::path record_ = scratch_.path() / "agent-record";
  // The host's session store: the stand-in keeps its transcript there. Pavora's own computer
  // has none of it.
  fs::path codex_home_ = scratch_.path() / "host-codex";
  int port_ = 0;
  pid_t sshd_ = -1;
  std::string host_;
  std::unique_ptr<StdioClient> client_;
};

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
  run({(remote_bin_ / "tmux").string(), "-L", "pavora", "send-keys", "-t", "pavora-" + id + ":",
       "meanwhile", "Enter"},
      {"TMUX_TMPDIR=" + (scratch_.path() / "tmux").string()});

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

TEST_F(RemoteSessions, TheIdAndTranscriptComeFromTheStoreOnTheHost) {
  const std::string thread = "5f0c2d1e-8a7b-4c3d-9e2f-1a0b9c8d7e6f";  // the stand-in's
  const fs::path folder = scratch_.path() / "store 'q' $x;y";
  fs::create_directories(folder);
  const auto answer = [](const std::string& text) {
    Json line{{"type", "response_item"},
              {"payload",
               {{"type", "message"},
                {"role", "assistant"},
                {"content", Json::array({Json{{"type", "output_text"}, {"text", text}}})}}}};
    return line.dump() + "\n";
  };
  const auto part = [&](const std::string& name, const std::string& text) {
    const fs::path file = scratch_.path() / name;
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  };
  const auto run_request = [&](const std::string& command, std::size_t since) {
    return client_->wait_event(
        [&](const Json& e) {
          return e["event"] == "agent-run-request" && e["payload"]["command"] == command;
        },
        since, 20s);
  };
  start();
  auto since = client_->mark();
  const std::string id = create(folder.string(), host_);
  ASSERT_FALSE(id.empty());
  // The agent never prints its id: the store on the host names it.
  ASSERT_TRUE(wait_codex_id(id, thread, since)) << client_->stderr_text();
  ASSERT_TRUE(following(id, since));

  // What the agent appends there arrives here: run requests and usage.
  const std::string usage_lines = first_turn_with_usage();
  since = client_->mark();
  type(id, "/append " + part("one.jsonl", usage_lines + answer("[PVR_RUN] echo from-host")) + "\r");
  EXPECT_TRUE(run_request("echo from-host", since)) << client_->stderr_text();
  EXPECT_TRUE(client_->wait_event(
      [&](const Json& e) {
        return e["event"] == "session-usage" && e["payload"]["internalId"] == id;
      },
      since, 20s));

  // The agent begins another conversation: the session moves to it and follows its transcript.
  const std::string next = "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b";
  since = client_->mark();
  type(id, "/new " + next + "\r");
  ASSERT_TRUE(wait_codex_id(id, next, since)) << client_->stderr_text();
  since = client_->mark();
  type(id, "/append " + part("new.jsonl", answer("[PVR_RUN] echo in-new-thread")) + "\r");
  EXPECT_TRUE(run_request("echo in-new-thread", since)) << client_->stderr_text();

  // The connection drops and the host's tmux loses the agent: it is resumed there by its id, and
  // only what its transcript gains from then on counts.
  since = client_->mark();
  for (pid_t pid : ssh_terminals()) ::kill(pid, SIGKILL);
  ASSERT_TRUE(status(id, "disconnected", since));
  run({(remote_bin_ / "tmux").string(), "-L", "pavora", "kill-server"},
      {"TMUX_TMPDIR=" + (scratch_.path() / "tmux").string()});
  since = client_->mark();
  Json r = client_->call("ensure_session_running", {{"internalId", id}});
  EXPECT_EQ(r["ok"], true) << r.dump();
  ASSERT_TRUE(client_->wait_terminal_text(id, "argv: resume " + next, since, 30s))
      << client_->terminal_text(id, since);
  ASSERT_TRUE(following(id, since));
  type(id, "/append " + part("two.jsonl", answer("[PVR_RUN] echo after-resume")) + "\r");
  EXPECT_TRUE(run_request("echo after-resume", since));
  for (const auto& e : client_->events("agent-run-request", since)) {
    EXPECT_NE(e["payload"]["command"], "echo in-new-thread") << "an earlier request came again";
  }
}

TEST_F(RemoteSessions, AThreadBegunBeforeARestartIsFoundAndItsUsageShownAtOnce) {
  const std::string thread = "5f0c2d1e-8a7b-4c3d-9e2f-1a0b9c8d7e6f";  // the stand-in's
  const fs::path folder = scratch_.path() / "restart 'q' $x;y";
  fs::create_directories(folder);
  start();
  auto since = client_->mark();
  const std::string id = create(folder.string(), host_);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_codex_id(id, thread, since)) << client_->stderr_text();
  ASSERT_TRUE(following(id, since));
  // The agent's first turn: its usage and a run request, answered now.
  const std::string turn = first_turn_with_usage();
  const fs::path turn_file = scratch_.path() / "turn.jsonl";
  std::ofstream(turn_file, std::ios::binary)
      << turn
      << Json{{"type", "response_item"},
              {"payload",
               {{"type", "message"},
                {"role", "assistant"},
                {"content", Json::array({Json{{"type", "output_text"},
                                              {"text", "[PVR_RUN] echo first-turn"}}})}}}}
             .dump()
      << "\n";
  since = client_->mark();
  type(id, "/append " + turn_file.string() + "\r");
  ASSERT_TRUE(client_->wait_event(
      [&](const Json& e) {
        return e["event"] == "session-usage" && e["payload"]["internalId"] == id;
      },
      since, 20s));
  const pid_t agent = agent_pids().at(0);

  // Pavora stops before it learnt the id (the record as it was then), and starts again: the
  // agent, still in tmux, is attached, and its thread, begun before this attach, is found. The
  // thread must be older than the few seconds a fresh agent's start is allowed for clocks read
  // to the second.
  client_->finish();
  std::this_thread::sleep_for(4s);
  const fs::path list = scratch_.path() / "data" / "dev.pavora.app" / "sessions.json";
  Json sessions = Json::parse(file_text(list));
  for (auto& s : sessions.is_array() ? sessions : sessions["sessions"]) {
    if (s["internal_id"] == id) s.erase("codex_id");
  }
  std::ofstream(list, std::ios::trunc) << sessions.dump();
  const auto restart = [&] {
    start();
    const auto at = client_->mark();
    Json r = client_->call("ensure_session_running", {{"internalId", id}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return at;
  };
  since = restart();
  EXPECT_TRUE(wait_codex_id(id, thread, since)) << client_->stderr_text();
  // Its latest usage shows at once, read from the transcript's end there; what the transcript
  // held was an earlier run's to answer.
  const auto usage_shown = [&](std::size_t at) {
    return client_->wait_event(
        [&](const Json& e) {
          return e["event"] == "session-usage" && e["payload"]["internalId"] == id;
        },
        at, 20s);
  };
  EXPECT_TRUE(usage_shown(since)) << client_->stderr_text();
  EXPECT_EQ(agent_pids(), std::vector<pid_t>{agent});
  EXPECT_TRUE(client_->events("agent-run-request", since).empty());

  // With its id known, a restart shows the usage at once too.
  client_->finish();
  since = restart();
  EXPECT_TRUE(usage_shown(since)) << client_->stderr_text();
  EXPECT_TRUE(client_->events("agent-run-request", since).empty());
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
