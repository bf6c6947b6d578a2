#include "engine/remote.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "engine/child_env.hpp"
#include "engine/file_io.hpp"
#include "engine_test_support.hpp"

extern char** environ;

namespace pavora::engine {
namespace {

namespace fs = std::filesystem;

TEST(RemoteHost, ReadsWhatTheUserTypesAndRefusesWhatSshWouldTakeAsAnOption) {
  using R = std::variant<RemoteHost, std::string>;
  struct Case {
    const char* text;
    std::optional<RemoteHost> host;  // nullopt: refused
  };
  // Brackets let an IPv6 address carry a port and are removed from the result. Ports 0 and 65536
  // lie just outside the valid range. A leading dash is refused both at the start and after the
  // "@".
  const Case cases[] = {
      {"devbox", RemoteHost{"devbox", std::nullopt}},
      {"me@build-01.example.com", RemoteHost{"me@build-01.example.com", std::nullopt}},
      {"me@10.0.0.7:2222", RemoteHost{"me@10.0.0.7", 2222u}},
      {"[2001:db8::1]:22", RemoteHost{"2001:db8::1", 22u}},
      {"me@[::1]", RemoteHost{"me@::1", std::nullopt}},
      {"", std::nullopt},
      {"-oProxyCommand=sh", std::nullopt},
      {"me@-oProxyCommand=sh", std::nullopt},
      {"-me@host", std::nullopt},
      {"host name", std::nullopt},
      {"host\n", std::nullopt},
      {"host;rm", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:22x", std::nullopt},
      {"host:", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
      {"a@b@c", std::nullopt},
  };
  for (const auto& c : cases) {
    R r = parse_remote_host(c.text);
    if (c.host) {
      // The message after the check is evaluated only when the check fails, and then the variant
      // holds the string, so std::get<1> does not throw.
      ASSERT_TRUE(std::holds_alternative<RemoteHost>(r)) << c.text << ": " << std::get<1>(r);
      EXPECT_EQ(std::get<RemoteHost>(r), *c.host) << c.text;
    } else {
      EXPECT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
    }
  }
}

TEST(RemoteHost, SshGetsTheDestinationAfterItsOptionsAndAQuestionOnlyInTheTerminal) {
  const RemoteHost host{"me@h", 2222u};
  auto terminal = ssh_args(host, "/d/ssh", true, "cmd");
  EXPECT_EQ(terminal.front(), "-tt");
  // The "--" ends ssh's options, so neither the destination nor the command after it can be taken
  // for one. The command stays a single argument.
  EXPECT_EQ(std::vector<std::string>(terminal.end() - 3, terminal.end()),
            (std::vector<std::string>{"--", "me@h", "cmd"}));
  // ssh itself replaces %C with a hash of the connection's details, so the text has to reach it
  // unexpanded.
  EXPECT_NE(std::find(terminal.begin(), terminal.end(), "ControlPath=/d/ssh/%C"), terminal.end());
  EXPECT_EQ(std::find(terminal.begin(), terminal.end(), "BatchMode=yes"), terminal.end());
  auto side = ssh_args(host, "/d/ssh", false, "cmd");
  // BatchMode makes ssh fail instead of asking for a password, which suits a side connection where
  // nobody could answer. The terminal connection must not have it.
  EXPECT_NE(std::find(side.begin(), side.end(), "BatchMode=yes"), side.end());
  EXPECT_NE(std::find(side.begin(), side.end(), "2222"), side.end());
}

// `program` found on PATH, or "" when it is not there.
std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  auto found = resolve_program(program, path ? path : "/usr/bin:/bin");
  return found ? found->string() : "";
}

TEST(RemoteHost, SshFindsTheSharedConnectionInAnyFolder) {
  const std::string ssh = on_path("ssh");
  if (ssh.empty()) GTEST_SKIP() << "no ssh client";
  // The data folder comes from HOME or XDG_DATA_HOME: any name a folder may have.
  for (std::string dir : {"/d/ssh", "/home/my name/.local/share/pavora/ssh", "/d/100%d/ssh",
                          "/d/it's \"q\"/ssh", "/d/back\\slash/ssh", "/d/tab\there #x/ssh"}) {
    // What ssh makes of the arguments, as `ssh -G` prints it (the user's own files left out).
    std::vector<std::string> argv = {ssh, "-G", "-F", "/dev/null"};
    for (const auto& a : ssh_args(RemoteHost{"me@h", std::nullopt}, dir, false, "true")) {
      argv.push_back(a);
    }
    auto [status, out] = testing::run_captured(argv);
    ASSERT_EQ(status, 0) << dir;
    const std::string prefix = "controlpath " + dir + "/";
    const auto at = out.find("\n" + prefix);
    ASSERT_NE(at, std::string::npos) << dir << "\n" << out;
    // The rest is %C: a hash of the connection.
    const std::string hash =
        out.substr(at + 1 + prefix.size(), out.find('\n', at + 1) - at - 1 - prefix.size());
    EXPECT_EQ(hash.size(), 40u) << dir << ": " << hash;
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << dir;
  }
}

// The host's side is a POSIX shell: the text is run by a real one, with stand-ins for tmux and
// the agent that record what they were given.
class RemoteCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("pavora-remote-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    bin_ = root_ / "bin";
    record_ = root_ / "record";
    fs::create_directories(bin_);
    // The calls begin with "-L", a socket name and then the tmux command, hence the test of the
    // third argument. A has-session query answers with FAKE_TMUX_HAS, where 1 means no such
    // session; any other call writes its arguments to the record. They are separated by NUL
    // because a folder name may itself contain a line end.
    write_program(bin_ / "tmux",
                  "#!/bin/sh\n"
                  "[ \"$3\" = has-session ] && exit \"${FAKE_TMUX_HAS:-1}\"\n"
                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >\"$FAKE_TMUX_RECORD\"\n");
    write_program(bin_ / "codex", "#!/bin/sh\nexit 0\n");
    // Lets a test use this folder as the entire PATH and still have `sh` found by name.
    fs::create_symlink("/bin/sh", bin_ / "sh");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write_program(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
  }

  // Runs `command` as the user's login shell `shell` would (shell -c) with `path` as PATH; its
  // status.
  int run(const std::string& command, const std::string& path, bool has_session = false,
          std::string shell = "/bin/sh") {
    std::vector<std::string> env = {"PATH=" + path, "FAKE_TMUX_RECORD=" + record_.string(),
                                    std::string("FAKE_TMUX_HAS=") + (has_session ? "0" : "1")};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string dash_c = "-c", text = command;
    char* argv[] = {shell.data(), dash_c.data(), text.data(), nullptr};
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(::posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> recorded() const {
    std::vector<std::string> args;
    std::string text = read_file(record_).value_or("");
    // Each argument, the last one included, is followed by a NUL, and the loop counts on that.
    // "a\0b\0" gives "a" and "b", and a missing record gives an empty list.
    for (std::size_t start = 0; start < text.size();) {
      auto end = text.find('\0', start);
      args.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return args;
  }

  fs::path root_;
  fs::path bin_;
  fs::path record_;
};

TEST_F(RemoteCommand, EveryNameReachesTmuxAndTheAgentByteForByte) {
  const std::string path = bin_.string() + ":/usr/bin:/bin";
  // Each name would be split, expanded or executed, or read as an option, if it were pasted into
  // the shell text unquoted.
  for (std::string name : {"plain", "with space", "it's \"quoted\"", "$HOME;`id`|x&", "new\nline",
                           "back\\slash", "-dash", "'"}) {
    fs::path folder = root_ / name;
    fs::create_directories(folder);
    const std::vector<std::string> args = {"resume", "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b", "-C",
                                           folder.string()};
    // Without this, a record from the previous name could stand in for a call that did not happen.
    fs::remove(record_);
    EXPECT_EQ(run(remote_agent_command("pavora-local-1", folder.string(), "codex", args), path), 0)
        << name;
    // With -A, new-session attaches to a session of that name if there is one and creates it
    // otherwise. After "--" come the agent and its arguments, each as a separate word.
    std::vector<std::string> expected = {"-L", "pavora",         "new-session", "-A",
                                         "-s", "pavora-local-1", "-c",          folder.string(),
                                         "--", "codex"};
    expected.insert(expected.end(), args.begin(), args.end());
    // The lone ";" must reach tmux as an argument of its own: it separates two tmux commands, the
    // second of which turns off the status bar. A shell that saw it unquoted would end the command
    // there.
    for (const char* tail : {";", "set-option", "-t", "pavora-local-1", "status", "off"}) {
      expected.emplace_back(tail);
    }
    EXPECT_EQ(recorded(), expected) << name;
  }
}

TEST_F(RemoteCommand, TheRealTmuxStartsTheAgentInItsFolderWhateverItEndsWith) {
  const std::string tmux = on_path("tmux");
  if (tmux.empty()) GTEST_SKIP() << "no tmux";
  // tmux itself on a socket of this test's own, starting its session without attaching to it;
  // the agent records its arguments and its folder, a moment after it starts (for whatever tmux
  // started beside it to have run by then).
  const fs::path real = root_ / "real";
  fs::create_directories(real);
  write_program(real / "tmux",
                "#!/bin/sh\nshift 2\ncmd=$1\nshift\n"
                "[ \"$cmd\" = new-session ] && set -- -d \"$@\"\n"
                "exec " +
                    tmux +
                    " -S \"$FAKE_TMUX_RECORD.sock\" -f /dev/null "
                    "\"$cmd\" \"$@\"\n");
  write_program(real / "codex",
                "#!/bin/sh\nsleep 0.2\n{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; "
                "printf '%s\\0' \"$(pwd)\"; } >\"$FAKE_TMUX_RECORD.part\"\n"
                "mv \"$FAKE_TMUX_RECORD.part\" \"$FAKE_TMUX_RECORD\"\n");
  const std::string path = real.string() + ":/usr/bin:/bin";
  // tmux ends a command at an argument that ends in ";" and reads "\\;" there as ";"; it
  // expands the folder as a format, where "#(…)" runs a command.
  const std::vector<std::string> names = {
      "ends;", "ends\\;", ";", "two;;", "with space", "#(touch ran) #{session_name} #S ##;"};
  for (const auto& name : names) fs::create_directories(root_ / name);
  for (const auto& name : names) {
    const fs::path folder = root_ / name;
    const std::vector<std::string> args = {"--search", "-C", folder.string(), "x;"};
    fs::remove(record_);
    EXPECT_EQ(run(remote_agent_command("pavora-local-1", folder.string(), "codex", args), path), 0)
        << name;
    for (int i = 0; i < 100 && !fs::exists(record_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    run("tmux -L pavora kill-server", path);
    std::vector<std::string> expected = args;
    expected.push_back(folder.string());
    EXPECT_EQ(recorded(), expected) << name;
  }
  // A command in the folder's name would have run in the folder tmux was started from.
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    EXPECT_NE(entry.path().filename(), "ran") << entry.path();
  }
}

TEST_F(RemoteCommand, AnyLoginShellOnTheHostPassesTheNamesOn) {
  const std::string path = bin_.string() + ":/usr/bin:/bin";
  // ssh hands the command to the user's login shell on the host, whichever it is.
  for (std::string shell : {"sh", "bash", "zsh", "fish", "tcsh"}) {
    const std::string program = on_path(shell);
    if (program.empty()) continue;
    for (std::string name : {"it's", "back\\slash", "two\\\\", "q\\'", "with space"}) {
      const fs::path folder = root_ / name;
      fs::create_directories(folder);
      fs::remove(record_);
      EXPECT_EQ(run(remote_agent_command("pavora-local-1", folder.string(), "codex",
                                         {"-C", folder.string()}),
                    path, false, program),
                0)
          << shell << ": " << name;
      const std::vector<std::string> expected = {"-L",          "pavora",
                                                 "new-session", "-A",
                                                 "-s",          "pavora-local-1",
                                                 "-c",          folder.string(),
                                                 "--",          "codex",
                                                 "-C",          folder.string(),
                                                 ";",           "set-option",
                                                 "-t",          "pavora-local-1",
                                                 "status",      "off"};
      EXPECT_EQ(recorded(), expected) << shell << ": " << name;
      fs::remove(record_);
      EXPECT_EQ(
          run(remote_task_command(folder.string(), "printf '%s' \"$PWD\" >\"$FAKE_TMUX_RECORD\""),
              path, false, program),
          0)
          << shell << ": " << name;
      EXPECT_EQ(read_file(record_).value_or(""), folder.string()) << shell << ": " << name;
    }
  }
}

TEST_F(RemoteCommand, ARunTabRunsItsCommandInTheSessionsFolder) {
  const std::string path = bin_.string() + ":/usr/bin:/bin";
  // The command is shell text for the host; the folder is a name, whatever it holds.
  const std::string command = "x='it'\\''s'; printf '%s|%s' \"$x\" \"$PWD\" >\"$FAKE_TMUX_RECORD\"";
  for (std::string name :
       {"with space", "it's \"quoted\"", "$HOME;`id`|x&", "new\nline", "-dash"}) {
    fs::path folder = root_ / name;
    fs::create_directories(folder);
    fs::remove(record_);
    EXPECT_EQ(run(remote_task_command(folder.string(), command), path), 0) << name;
    EXPECT_EQ(read_file(record_).value_or(""), "it's|" + folder.string()) << name;
  }
  EXPECT_EQ(run(remote_task_command((root_ / "gone").string(), command), path),
            kRemoteFolderMissing);
  // A command that starts as an option would is still the command.
  for (std::string lead : {"-x 2>/dev/null; ", "+o 2>/dev/null; ", "- ; "}) {
    fs::remove(record_);
    EXPECT_EQ(
        run(remote_task_command(root_.string(), lead + "printf ran >\"$FAKE_TMUX_RECORD\""), path),
        0)
        << lead;
    EXPECT_EQ(read_file(record_).value_or(""), "ran") << lead;
  }
}

TEST_F(RemoteCommand, WhatIsMissingOnTheHostHasAStatusOfItsOwn) {
  const fs::path folder = root_ / "project";
  fs::create_directories(folder);
  // The host's shell is all that each of these has on its PATH, besides what they name.
  fs::path nothing = root_ / "nothing";
  // This PATH has a shell but neither tmux nor the agent; the next folder has tmux and lacks just
  // the agent.
  fs::create_directories(nothing);
  fs::create_symlink("/bin/sh", nothing / "sh");
  fs::path no_codex = root_ / "no-codex";
  fs::create_directories(no_codex);
  fs::copy_file(bin_ / "tmux", no_codex / "tmux");
  fs::create_symlink("/bin/sh", no_codex / "sh");
  const auto command = [&](const fs::path& dir) {
    return remote_agent_command("pavora-local-1", dir.string(), "codex", {"-C", dir.string()});
  };
  // The three calls fail for different reasons. In the second and third just one thing is absent,
  // so the status cannot come from another check. In the first, tmux and the agent are both
  // absent, and tmux is the one reported.
  EXPECT_EQ(run(command(folder), nothing.string()), kRemoteTmuxMissing);
  EXPECT_EQ(run(command(root_ / "gone"), bin_.string()), kRemoteFolderMissing);
  EXPECT_EQ(run(command(folder), no_codex.string()), kRemoteAgentMissing);
  // A session still alive there is attached to whatever became of its folder or the agent.
  EXPECT_EQ(run(command(root_ / "gone"), no_codex.string(), true), 0);
  // Statuses with a meaning of their own must produce a message, while 0 and 1 are ordinary
  // results of a program and must not.
  for (int status :
       {kRemoteTmuxMissing, kRemoteFolderMissing, kRemoteAgentMissing, kSshConnectionFailed}) {
    EXPECT_TRUE(remote_exit_message(status, "devbox")) << status;
  }
  EXPECT_FALSE(remote_exit_message(0, "devbox"));
  EXPECT_FALSE(remote_exit_message(1, "devbox"));
}

}  // namespace
}  // namespace pavora::engine
