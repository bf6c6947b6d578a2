#include "shell/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

namespace pavora::shell {
namespace {

// How often a run looks at its child and its cancel flag when no descriptor tells it.
constexpr std::chrono::milliseconds kTick{20};

void wait_child(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// One of the program's output pipes, read without blocking into a bounded sink.
struct Stream {
  pty::Fd fd;
  std::string* sink;
  std::size_t limit;  // bytes kept; the rest is read and dropped
  bool open = true;
  bool cut = false;  // more arrived than `limit`

  // One read; false once the pipe has nothing more for now (empty, or closed).
  bool read_once() {
    char buf[8192];
    ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) return true;
    if (got < 0) return false;  // EAGAIN: empty for now
    if (got == 0) {
      open = false;
      return false;
    }
    std::size_t room = limit - std::min(limit, sink->size());
    sink->append(buf, std::min(room, static_cast<std::size_t>(got)));
    if (static_cast<std::size_t>(got) > room) cut = true;
    return true;
  }

  // After the program ended: what its pipe holds now, and no more than a sink's worth, since a
  // background job that still writes could keep it filling for ever.
  void drain() {
    std::size_t budget = limit + (64 << 10);
    while (open && budget > 0 && read_once()) budget -= std::min<std::size_t>(budget, 8192);
  }
};

}  // namespace

RunCancel::RunCancel() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void RunCancel::cancel() {
  cancelled_.store(true);
  if (event_) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(event_.get(), &one, sizeof one);
  }
}

ProgramResult run_program(const ProgramRun& run) {
  ProgramResult result;
  if (run.cancel && run.cancel->cancelled()) {
    result.cancelled = true;
    return result;
  }
  const std::string argv0 = run.program.filename().string();
  auto exec = pty::exec_vectors(argv0, run.args, run.env);

  int out_pipe[2];
  int err_pipe[2];
  // Non-blocking on our side: output is read only when poll says so, and after the program
  // ended only what is already there.
  if (::pipe2(out_pipe, O_CLOEXEC) < 0) {
    result.spawn_error = pty::sys_error("pipe2", errno);
    return result;
  }
  Stream out{pty::Fd(out_pipe[0]), &result.out, run.max_captured};
  pty::Fd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) < 0) {
    result.spawn_error = pty::sys_error("pipe2", errno);
    return result;
  }
  Stream err{pty::Fd(err_pipe[0]), &result.err, run.max_captured};
  pty::Fd err_write(err_pipe[1]);
  for (const Stream* s : {&out, &err}) {
    ::fcntl(s->fd.get(), F_SETFL, ::fcntl(s->fd.get(), F_GETFL) | O_NONBLOCK);
  }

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

  // Readable when the child exits. Without it (an old kernel) the loop looks every tick.
  // (Through syscall: glibc 2.36 declares pidfd_open without C linkage for C++.)
  pty::Fd exited_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const int cancel_fd = run.cancel ? run.cancel->fd() : -1;
  const bool ticking = !exited_fd || (run.cancel && cancel_fd < 0);
  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  int status = -1;  // not "exited" until waitpid says so
  bool reaped = false;
  while (!reaped) {
    if (run.cancel && run.cancel->cancelled()) {
      result.cancelled = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    auto wait = std::min(left, ticking ? kTick : std::chrono::milliseconds(60'000));
    std::array<pollfd, 4> fds{pollfd{out.open ? out.fd.get() : -1, POLLIN, 0},
                              pollfd{err.open ? err.fd.get() : -1, POLLIN, 0},
                              pollfd{exited_fd.get(), POLLIN, 0}, pollfd{cancel_fd, POLLIN, 0}};
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) out.read_once();
    if (fds[1].revents != 0) err.read_once();
    if (fds[2].revents != 0 || ticking) {
      pid_t got = ::waitpid(pid, &status, WNOHANG);
      // ECHILD: reaped elsewhere, its status unknown (and left as "not exited").
      reaped = got == pid || (got < 0 && errno == ECHILD);
    }
  }
  if (!reaped) {
    ::kill(-pid, SIGKILL);
    wait_child(pid, status);
  }
  out.drain();
  err.drain();
  result.out_cut = out.cut;
  // A program that exited by itself before the kill finished its work: its status stands, so
  // a caller never undoes what the program reports as done.
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
    result.timed_out = false;
    result.cancelled = false;
  }
  return result;
}

}  // namespace pavora::shell
