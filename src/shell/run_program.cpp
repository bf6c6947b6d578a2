#include "shell/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "engine/pty.hpp"

namespace pavora::shell {
namespace {

void wait_child(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ProgramResult run_program(const ProgramRun& run) {
  ProgramResult result;
  const std::string argv0 = run.program.filename().string();
  auto exec = pty::exec_vectors(argv0, run.args, run.env);

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) < 0) {
    result.spawn_error = pty::sys_error("pipe2", errno);
    return result;
  }
  pty::Fd out_read(out_pipe[0]);
  pty::Fd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) < 0) {
    result.spawn_error = pty::sys_error("pipe2", errno);
    return result;
  }
  pty::Fd err_read(err_pipe[0]);
  pty::Fd err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own group, so a timeout also ends what it started (hooks run by git).
  // A new session is a new group too, led by the child, so the group kill below reaches it.
  const short group_flag = run.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(
      &attr, static_cast<short>(group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  if (!run.new_session) posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  pid_t pid = -1;
  int rc =
      ::posix_spawn(&pid, run.program.c_str(), &actions, &attr, exec.argv.data(), exec.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  out_write = pty::Fd();
  err_write = pty::Fd();
  if (rc != 0) {
    result.spawn_error = pty::sys_error("posix_spawn", rc);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  std::array<pollfd, 2> fds{pollfd{out_read.get(), POLLIN, 0}, pollfd{err_read.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open_streams = 2;
  char buf[8192];
  while (open_streams > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    int n =
        ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open_streams;
        continue;
      }
      std::string& sink = *sinks[i];
      std::size_t room = kMaxCaptured - std::min(kMaxCaptured, sink.size());
      sink.append(buf, std::min(room, static_cast<std::size_t>(got)));
    }
  }
  if (result.timed_out || open_streams > 0) ::kill(-pid, SIGKILL);
  int status = 0;
  wait_child(pid, status);
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace pavora::shell
