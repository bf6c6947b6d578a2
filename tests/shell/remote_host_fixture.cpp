/*
 * Builds a working ssh host on the loopback address for each test and drives the application
 * against it. SetUp fills a scratch folder with keys, configurations and two directories of
 * programs, one for each side's PATH, then spawns sshd and waits until it accepts connections. A
 * test then starts the client, creates a session on that host and waits for the client's events,
 * counting from a mark taken beforehand. Agents and ssh terminals are found from outside, through
 * a record file and /proc. The scratch path ties it together: it appears in command lines, so
 * TearDown can find what is left over.
 */
#include "shell/remote_host_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <sstream>

namespace pavora::testing {
namespace fs = std::filesystem;

namespace {

// A completed connect proves that something listens on the port, so SetUp can poll this until sshd
// is ready. The connection is closed at once without a byte sent.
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
    // /proc also holds entries that are not processes; only all-digit names are pids.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = file_text(entry.path() / "cmdline");
    std::vector<std::string> args;
    // The kernel separates arguments with NUL bytes: "ssh\0-tt\0host\0" yields ssh, -tt and host.
    // If the last NUL is missing, the rest of the text counts as the final argument.
    for (std::size_t start = 0; start < cmdline.size();) {
      auto end = cmdline.find('\0', start);
      if (end == std::string::npos) end = cmdline.size();
      args.push_back(cmdline.substr(start, end - start));
      start = end + 1;
    }
    // Kernel threads and zombies have an empty command line. Only the file name of the first
    // argument is compared, so "/usr/bin/ssh" matches "ssh"; `arg` must equal a whole argument.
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
    // The caller kills every pid returned, so the test process must not be among them.
    if (std::stoi(pid) == ::getpid()) continue;
    if (file_text(entry.path() / "cmdline").find(text) != std::string::npos) {
      pids.push_back(std::stoi(pid));
    }
  }
  return pids;
}

}  // namespace

// Runs a program to its end (argument list, no shell); its exit status.
int run(std::vector<std::string> argv, const std::vector<std::string>& env) {
  // posix_spawn wants null-terminated arrays of mutable pointers. These point into `argv` and
  // `all_env`, so neither may change once its pointers are taken. `argv` must not be empty, and
  // its first entry must be a path, as PATH is not searched.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The caller's entries come before the inherited ones, so a lookup that takes the first match
  // finds the caller's value.
  std::vector<std::string> all_env = env;
  for (char** e = environ; *e; ++e) all_env.emplace_back(*e);
  std::vector<char*> envp;
  envp.reserve(all_env.size() + 1);
  for (auto& e : all_env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 stands both for a program that could not be spawned and for one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0: the system picks a free one, read back below.
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // getsockname overwrites the address with the port the system chose, in network byte order. The
  // socket is closed before the return so that sshd can bind the same number; nothing reserves it
  // in between.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Signal 0 delivers nothing and only checks that the pid can be signalled. A child that has ended
// but was not yet waited for still counts as alive.
bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

void RemoteSessions::SetUp() {
  ASSERT_TRUE(fs::exists("/usr/sbin/sshd")) << "openssh-server is needed (scripts/install-deps)";
  const fs::path d = scratch_.path();
  fs::create_directories(remote_bin_);
  fs::create_directories(local_bin_);
  fs::create_directories(d / "tmux");
  fs::permissions(d / "tmux", fs::perms::owner_all);
  // The host's PATH: the stand-in agent and just what the host side needs.
  fs::create_symlink(fs::path(PAVORA_FIXTURES_DIR) / "bin" / "codex", remote_bin_ / "codex");
  // The first directory that has the tool wins. The second check is needed where both directories
  // hold it, since create_symlink throws on an existing link.
  for (const char* tool : {"tmux", "sh", "ls", "head", "perl", "date", "wc", "tail", "mkdir"}) {
    for (const char* dir : {"/usr/bin", "/bin"}) {
      if (fs::exists(fs::path(dir) / tool) && !fs::exists(remote_bin_ / tool)) {
        fs::create_symlink(fs::path(dir) / tool, remote_bin_ / tool);
      }
    }
  }
  for (const char* key : {"host_key", "user_key"}) {
    ASSERT_EQ(
        run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (d / key).string()}), 0);
  }
  // The user key just made is the only one the host accepts.
  fs::copy_file(d / "user_key.pub", d / "authorized_keys");
  port_ = free_port();
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before sshd reads it. SetEnv gives every login the restricted PATH, the tmux folder
  // and the agent's record and store paths.
  std::ofstream(d / "sshd_config")
      << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << (d / "host_key").string()
      << "\nAuthorizedKeysFile " << (d / "authorized_keys").string() << "\nPidFile "
      << (d / "sshd.pid").string()
      << "\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
         "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\nLogLevel ERROR\n"
      << "SetEnv PATH=" << remote_bin_.string() << " TMUX_TMPDIR=" << (d / "tmux").string()
      << " PVR_FAKE_CODEX_RECORD=" << record_.string() << " CODEX_HOME=" << codex_home_.string()
      << " PVR_FAKE_CODEX_ROLLOUT=1 PVR_FAKE_CODEX_HIDE_ID=1\n";
  std::ofstream(d / "ssh_config") << "Host *\n  IdentityFile " << (d / "user_key").string()
                                  << "\n  IdentitiesOnly yes\n  UserKnownHostsFile "
                                  << (d / "known_hosts").string()
                                  << "\n  StrictHostKeyChecking accept-new\n  LogLevel ERROR\n";
  // The user's own ssh configuration is read as ssh reads it; here, the scratch one.
  std::ofstream(local_bin_ / "ssh")
      << "#!/bin/sh\nexec /usr/bin/ssh -F '" << (d / "ssh_config").string() << "' \"$@\"\n";
  // The script must be executable to be found through PATH. Its exec keeps the pid and leaves a
  // process named ssh with the scratch path in its arguments, which is what ssh_terminals() looks
  // for.
  fs::permissions(local_bin_ / "ssh", fs::perms::owner_all);
  if (::geteuid() == 0) fs::create_directories("/run/sshd");  // sshd's privilege separation

  // -D keeps sshd in the foreground, so the spawned pid is the server that TearDown signals and
  // reaps. -e sends its log to stderr, redirected below. sshd needs an absolute path to itself
  // because it executes itself again.
  std::string sshd = "/usr/sbin/sshd", dash_d = "-D", dash_e = "-e", dash_f = "-f",
              config = (d / "sshd_config").string();
  char* argv[] = {sshd.data(), dash_d.data(), dash_e.data(), dash_f.data(), config.data(), nullptr};
  // Its log goes to a file: a connection it still serves must not hold the test's output open.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, (d / "sshd.log").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int spawned = ::posix_spawn(&sshd_, argv[0], &actions, nullptr, argv, environ);
  // Released before the check, because a failed ASSERT returns from SetUp at once.
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  ASSERT_TRUE(eventually([&] { return accepts(port_); })) << "sshd did not start";
  const passwd* pw = ::getpwuid(::geteuid());
  host_ = std::string(pw->pw_name) + "@127.0.0.1:" + std::to_string(port_);
}

// Runs even after SetUp stopped at a failed ASSERT, so the client may be null and sshd_ still -1.
// The client ends first, then the tmux server, then sshd; the search for leftovers comes last.
void RemoteSessions::TearDown() {
  if (client_) client_->finish();
  tmux({"kill-server"});
  if (sshd_ > 0) {
    ::kill(sshd_, SIGTERM);
    ::waitpid(sshd_, nullptr, 0);
  }
  // What the test started and may outlive it: shared connections (named after their socket in
  // the scratch folder), the host's side of them, the agents.
  for (pid_t pid : processes_mentioning(scratch_.path().string())) ::kill(pid, SIGKILL);
}

void RemoteSessions::start() {
  StdioClient::Options options;
  options.data_home = scratch_.path() / "data";
  const char* path = std::getenv("PATH");
  options.env = {{"PATH", local_bin_.string() + ":" + (path ? path : "/usr/bin:/bin")},
                 {"PVR_AUTO_CREATE", "\x01"},
                 {"SHELL", "\x01"},
                 {"PAVORA_CODEX", "\x01"}};
  // The new client is built before the old one is destroyed, and a second instance on a data
  // folder in use exits. To start again, finish() the running client first.
  client_ = std::make_unique<StdioClient>(options);
}

std::string RemoteSessions::create(const std::string& folder, const std::string& host) {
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

std::string RemoteSessions::start_followed_session(const fs::path& folder,
                                                   const std::string& thread) {
  fs::create_directories(folder);
  start();
  // Marked before the session is created, so events that arrive while create() waits for its reply
  // are still seen. Both waits below search from this same mark.
  const auto since = client_->mark();
  const std::string id = create(folder.string(), host_);
  if (id.empty()) return "";
  const bool named = wait_codex_id(id, thread, since).has_value();
  EXPECT_TRUE(named) << client_->stderr_text();
  const bool followed = named && following(id, since);
  EXPECT_TRUE(followed) << client_->stderr_text();
  return followed ? id : "";
}

std::vector<pid_t> RemoteSessions::agent_pids() const {
  std::vector<pid_t> pids;
  std::istringstream in(file_text(record_));
  for (std::string line; std::getline(in, line);) {
    // The pid is whatever follows the line's last tab: "pid\t4711" gives 4711. Agents that have
    // since ended stay in the list.
    if (line.rfind("pid\t", 0) == 0) pids.push_back(std::stoi(line.substr(line.rfind('\t') + 1)));
  }
  return pids;
}

std::vector<pid_t> RemoteSessions::ssh_terminals() const {
  std::vector<pid_t> mine;
  // "-tt" picks out the ssh clients that force a terminal; the scratch path then keeps only those
  // run through this test's wrapper.
  for (pid_t pid : processes("ssh", "-tt")) {
    if (file_text("/proc/" + std::to_string(pid) + "/cmdline").find(scratch_.path().string()) !=
        std::string::npos) {
      mine.push_back(pid);
    }
  }
  return mine;
}

void RemoteSessions::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {(remote_bin_ / "tmux").string(), "-L", "pavora"};
  argv.insert(argv.end(), args.begin(), args.end());
  // TMUX_TMPDIR must equal the value in sshd_config, or tmux would look for its socket elsewhere
  // and miss the sessions' server. The exit status is ignored, so kill-server may find no server.
  run(std::move(argv), {"TMUX_TMPDIR=" + (scratch_.path() / "tmux").string()});
}

void RemoteSessions::type(const std::string& id, const std::string& text) {
  client_->call("send_terminal_input", {{"internalId", id}, {"data", text}});
}

bool RemoteSessions::following(const std::string& id, std::size_t since) {
  return client_
      ->wait_event(
          [&](const Json& e) {
            // An event that reports `following` as false does not end the wait.
            return e["event"] == "agent-transcript" && e["payload"]["internalId"] == id &&
                   e["payload"]["following"] == true;
          },
          since, 20s)
      .has_value();
}

// Empty when no matching event comes within `wait`; one already received after `since` counts too.
std::optional<Json> RemoteSessions::status(const std::string& id, const std::string& name,
                                           std::size_t since, std::chrono::milliseconds wait) {
  return client_->wait_event(
      [&](const Json& e) {
        return e["event"] == "session-status" && e["payload"]["internalId"] == id &&
               e["payload"]["status"] == name;
      },
      since, wait);
}

std::optional<Json> RemoteSessions::exited(const std::string& id, std::size_t since) {
  return status(id, "exited", since);
}

std::optional<Json> RemoteSessions::usage(const std::string& id, std::size_t since) {
  return client_->wait_event(
      [&](const Json& e) {
        return e["event"] == "session-usage" && e["payload"]["internalId"] == id;
      },
      since, 20s);
}

std::optional<Json> RemoteSessions::wait_codex_id(const std::string& id, const std::string& thread,
                                                  std::size_t since) {
  return client_->wait_event(
      [&](const Json& e) {
        if (e["event"] != "sessions-updated") return false;
        for (const auto& s : e["payload"]["sessions"]) {
          if (s["internal_id"] == id && s["codex_id"] == thread) return true;
        }
        // An announcement without the pair is passed over, and the wait goes on to the next one.
        return false;
      },
      since, 30s);
}

std::string RemoteSessions::first_turn_with_usage() {
  std::ifstream in(fs::path(PAVORA_FIXTURES_DIR) / "codex-cli-0.177" /
                   "rollout-two-turns-usage.jsonl");
  std::string lines, line;
  for (int n = 1; std::getline(in, line); ++n) {
    // `n` counts from 1, so this keeps twelve lines and skips the file's first. getline drops each
    // newline, so it is put back.
    if (n >= 2 && n <= 13) lines += line + "\n";
  }
  return lines;
}

}  // namespace pavora::testing
