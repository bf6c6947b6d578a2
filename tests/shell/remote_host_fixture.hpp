#pragma once

// A "remote host" on this machine for the remote sessions' tests: a real sshd on 127.0.0.1 with
// throw-away host and user keys in a scratch folder, the system's ssh client reading a scratch
// configuration, Debian's tmux, and the stand-in agent on the host's PATH. Pavora runs through
// `--stdio` with that ssh first on its PATH.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/stdio_client.hpp"

namespace pavora::testing {

// Runs a program to its end (argument list, no shell); its exit status.
int run(std::vector<std::string> argv, const std::vector<std::string>& env = {});
// A TCP port on 127.0.0.1 nothing listens on.
int free_port();
bool alive(pid_t pid);

class RemoteSessions : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts (or starts again) Pavora on the scratch data folder.
  void start();
  // A new session in `folder` on `host`; "" when it was refused.
  std::string create(const std::string& folder, const std::string& host);
  // Starts Pavora and a session in `folder` on the test's host whose agent begins `thread`,
  // and waits until the store on the host has named it and its transcript is followed (the
  // agent never prints its id); "" when that did not happen.
  std::string start_followed_session(const std::filesystem::path& folder,
                                     const std::string& thread);

  // The stand-in's pids so far, from its record.
  std::vector<pid_t> agent_pids() const;
  // The agents' ssh terminals this test's Pavora started (other tests may run beside it).
  std::vector<pid_t> ssh_terminals() const;
  // Runs the host's tmux on the server Pavora's sessions live in.
  void tmux(const std::vector<std::string>& args) const;
  void type(const std::string& id, const std::string& text);

  // Events, from the mark `since` on.
  bool following(const std::string& id, std::size_t since);
  std::optional<Json> status(const std::string& id, const std::string& name, std::size_t since,
                             std::chrono::milliseconds wait = 30s);
  std::optional<Json> exited(const std::string& id, std::size_t since);
  std::optional<Json> usage(const std::string& id, std::size_t since);
  // The list announced with session `id` in thread `thread`.
  std::optional<Json> wait_codex_id(const std::string& id, const std::string& thread,
                                    std::size_t since);

  // A recorded transcript's first turn with its token usage (lines 2 to 13).
  static std::string first_turn_with_usage();
  // A transcript line: the assistant saying `text`.
  static std::string answer_line(const std::string& text) { return transcript_answer_line(text); }

  TempDir scratch_;
  std::filesystem::path remote_bin_ = scratch_.path() / "remote-bin";
  std::filesystem::path local_bin_ = scratch_.path() / "local-bin";
  std::filesystem::path record_ = scratch_.path() / "agent-record";
  // The host's session store: the stand-in keeps its transcript there. Pavora's own computer
  // has none of it.
  std::filesystem::path codex_home_ = scratch_.path() / "host-codex";
  int port_ = 0;
  pid_t sshd_ = -1;
  std::string host_;
  std::unique_ptr<StdioClient> client_;
};

}  // namespace pavora::testing
