#include "engine/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/file_io.hpp"
#include "engine/threads.hpp"
#include "engine/timing.hpp"

namespace pavora::pty {

std::string sys_error(const char* call, int err) {
  return std::string(call) + " failed: " + std::strerror(err);
}

ExecVectors exec_vectors(const std::string& argv0, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  ExecVectors v;
  v.argv.reserve(args.size() + 2);
  v.argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const auto& a : args) v.argv.push_back(const_cast<char*>(a.c_str()));
  v.argv.push_back(nullptr);
  v.envp.reserve(env.size() + 1);
  for (const auto& e : env) v.envp.push_back(const_cast<char*>(e.c_str()));
  v.envp.push_back(nullptr);
  return v;
}

namespace {

// A descriptor at 3 or above, close-on-exec, so that it survives the child's dup2 onto 0..2.
int above_stdio(int fd) {
  if (fd >= 3) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// What the child reports through the error pipe when it cannot reach exec.
enum class Stage : int { Setsid = 1, Ctty, Dup2, Chdir, Exec };
struct ChildFailure {
  int stage;
  int err;
};

[[noreturn]] void child_fail(int err_fd, Stage stage) {
  ChildFailure f{static_cast<int>(stage), errno};
  // Best effort: if the parent cannot hear it, it still sees the exit.
  [[maybe_unused]] auto n = ::write(err_fd, &f, sizeof f);
  ::_exit(127);
}

void close_from(unsigned first, unsigned last, int fallback_max) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  // Kernels before 5.9: walk the table (bounded by the limit read before the fork).
  for (int fd = static_cast<int>(first); fd < fallback_max && fd <= static_cast<int>(last); ++fd) {
    ::close(fd);
  }
}

// Runs in the forked child of a threaded process: async-signal-safe calls only, no allocation.
[[noreturn]] void exec_child(int slave, int err_fd, const char* program, char* const* argv,
                             char* const* envp, const char* cwd, int fallback_max) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // KILL, STOP refuse
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::setsid() < 0) child_fail(err_fd, Stage::Setsid);
  if (::ioctl(slave, TIOCSCTTY, 0) < 0) child_fail(err_fd, Stage::Ctty);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(slave, fd) < 0) child_fail(err_fd, Stage::Dup2);
  }
  if (cwd[0] != '\0' && ::chdir(cwd) < 0) child_fail(err_fd, Stage::Chdir);
  // Everything else the parent had open stays behind; the error pipe closes itself at exec.
  close_from(3, static_cast<unsigned>(err_fd) - 1, fallback_max);
  close_from(static_cast<unsigned>(err_fd) + 1, ~0U, fallback_max);
  ::execve(program, argv, envp);
  child_fail(err_fd, Stage::Exec);
}

std::string describe_failure(const ChildFailure& f, const SpawnSpec& spec) {
  switch (static_cast<Stage>(f.stage)) {
    case Stage::Setsid:
      return sys_error("setsid", f.err);
    case Stage::Ctty:
      return sys_error("ioctl TIOCSCTTY", f.err);
    case Stage::Dup2:
      return sys_error("dup2", f.err);
    case Stage::Chdir:
      return "chdir " + spec.cwd + " failed: " + std::strerror(f.err);
    case Stage::Exec:
      break;
  }
  return "exec " + spec.program + " failed: " + std::strerror(f.err);
}

}  // namespace

// The child's lifetime as the watcher and the killer see it. `mu` guards every signal sent to
// the process group and the reaping, so a signal never reaches a recycled pid.
struct ChildState {
  ChildState(pid_t p, Fd terminal) : pid(p), terminal(std::move(terminal)) {}
  const pid_t pid;
  // The terminal's master side (a copy), to see when no process holds the terminal any more.
  const Fd terminal;
  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;         // the process has ended (it may still be waiting to be reaped)
  bool reaped = false;         // waited for: the pid is free again, never signal it
  bool kill_started = false;   // SIGHUP sent, SIGKILL pending
  bool kill_finished = false;  // SIGKILL step done
  ExitStatus status;           // valid once exited
  std::function<void(const ExitStatus&)> on_exit;
};

namespace {

// How often the watcher of an exited leader looks whether its terminal is still held.
constexpr int kReleasePollMs = 200;

// True once no process has the terminal's slave side open: the master then reports a hang-up.
bool terminal_released(const ChildState& st, int timeout_ms) {
  if (!st.terminal) return true;
  pollfd p{st.terminal.get(), 0, 0};
  int n = ::poll(&p, 1, timeout_ms);
  return n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Waits for the exit without reaping. The exited leader stays unreaped (a zombie) while any
// process still holds its terminal, and until a pending SIGKILL for the group has gone out: its
// pid is the process group's id, and an unreaped pid cannot be handed to a new process, so a
// later stop reaches the leader's group and never a stranger's.
void watch_child(const std::shared_ptr<ChildState>& st) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(st->pid), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  std::unique_lock lock(st->mu);
  st->exited = true;
  if (info.si_code == CLD_EXITED) {
    st->status.code = info.si_status;
  } else {
    st->status.signal = info.si_status;
  }
  st->status.requested = st->kill_started;
  st->cv.notify_all();
  if (auto notify = std::move(st->on_exit)) {
    ExitStatus status = st->status;
    lock.unlock();
    notify(status);
    lock.lock();
  }
  while (!st->kill_started) {
    lock.unlock();
    bool released = terminal_released(*st, kReleasePollMs);
    lock.lock();
    if (released) break;
  }
  st->cv.wait(lock, [&] { return !st->kill_started || st->kill_finished; });
  while (::waitpid(st->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  st->reaped = true;
  st->cv.notify_all();
}

void finish_kill(const std::shared_ptr<ChildState>& st) {
  std::this_thread::sleep_for(engine::kKillGrace);
  std::lock_guard lock(st->mu);
  if (!st->reaped) ::kill(-st->pid, SIGKILL);
  st->kill_finished = true;
  st->cv.notify_all();
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

long Reader::read(char* buf, std::size_t len, int timeout_ms) {
  for (bool waited = false;; waited = true) {
    ssize_t n = ::read(fd_.get(), buf, len);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EIO) return 0;  // the slave side is gone: end of output
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (waited && timeout_ms >= 0) {
      errno = EAGAIN;
      return -1;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) < 0 && errno != EINTR) return -1;
  }
}

long Writer::write_some(std::string_view data) {
  for (;;) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool Writer::wait_writable(int timeout_ms) {
  pollfd p{fd_.get(), POLLOUT, 0};
  return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLOUT) != 0;
}

std::string Master::resize(Size size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) < 0) return sys_error("ioctl TIOCSWINSZ", errno);
  return {};
}

Result<Reader> Master::clone_reader() const {
  int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return Result<Reader>::error(sys_error("dup", errno));
  return Reader(Fd(fd));
}

Result<Writer> Master::take_writer() const {
  int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return Result<Writer>::error(sys_error("dup", errno));
  return Writer(Fd(fd));
}

pid_t Child::pid() const {
  return state_->pid;
}

bool Child::exited() const {
  std::lock_guard lock(state_->mu);
  return state_->exited;
}

bool Child::wait_gone(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout,
                             [&] { return state_->reaped || state_->kill_finished; });
}

void Child::on_exit(std::function<void(const ExitStatus&)> notify) {
  std::unique_lock lock(state_->mu);
  if (!state_->exited) {
    state_->on_exit = std::move(notify);
    return;
  }
  ExitStatus status = state_->status;
  lock.unlock();
  notify(status);
}

void Child::kill() {
  auto st = state_;
  {
    std::lock_guard lock(st->mu);
    // Reaped means the leader had exited and nothing held its terminal any more.
    if (st->reaped || st->kill_started) return;
    st->kill_started = true;
    // What a hang-up does: SIGHUP to the group, SIGCONT so stopped members see it.
    ::kill(-st->pid, SIGHUP);
    ::kill(-st->pid, SIGCONT);
  }
  if (!engine::start_detached("pty kill", [st] { finish_kill(st); })) {
    std::lock_guard lock(st->mu);
    if (!st->reaped) ::kill(-st->pid, SIGKILL);
    st->kill_finished = true;
    st->cv.notify_all();
  }
}

Result<Pair> open_pty(Size size) {
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return Result<Pair>::error("openpty failed: " + sys_error("posix_openpt", errno));
  int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return Result<Pair>::error("openpty failed: " + sys_error("fcntl O_NONBLOCK", errno));
  }
  if (::grantpt(master.get()) < 0) {
    return Result<Pair>::error("openpty failed: " + sys_error("grantpt", errno));
  }
  if (::unlockpt(master.get()) < 0) {
    return Result<Pair>::error("openpty failed: " + sys_error("unlockpt", errno));
  }
  char name[128];
  if (int err = ::ptsname_r(master.get(), name, sizeof name); err != 0) {
    return Result<Pair>::error("openpty failed: " + sys_error("ptsname_r", err));
  }
  Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return Result<Pair>::error("openpty failed: " + sys_error("open slave", errno));
  Master m(std::move(master));
  if (auto err = m.resize(size); !err.empty()) {
    return Result<Pair>::error("openpty failed: " + err);
  }
  return Pair{std::move(m), std::move(slave)};
}

Result<Child> spawn(const Fd& slave, const SpawnSpec& spec, int master_fd) {
  // Everything the child needs is built here: after fork only async-signal-safe calls run.
  auto exec = exec_vectors(spec.argv0, spec.args, spec.env);

  rlimit lim{};
  int fallback_max = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    fallback_max = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20));
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) < 0) return Result<Child>::error(sys_error("pipe2", errno));
  Fd err_read(pipe_fds[0]);
  Fd err_write(above_stdio(pipe_fds[1]));
  if (!err_write) return Result<Child>::error(sys_error("fcntl F_DUPFD_CLOEXEC", errno));
  // The slave must not sit on 0..2 either, or dup2 onto itself would keep its close-on-exec.
  Fd slave_copy(::fcntl(slave.get(), F_DUPFD_CLOEXEC, 3));
  if (!slave_copy) return Result<Child>::error(sys_error("fcntl F_DUPFD_CLOEXEC", errno));

  pid_t pid = ::fork();
  if (pid < 0) return Result<Child>::error(sys_error("fork", errno));
  if (pid == 0) {
    exec_child(slave_copy.get(), err_write.get(), spec.program.c_str(), exec.argv.data(),
               exec.envp.data(), spec.cwd.c_str(), fallback_max);
  }
  err_write = Fd();
  slave_copy = Fd();

  ChildFailure failure{};
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&failure);
  while (got < sizeof failure) {
    ssize_t n = ::read(err_read.get(), bytes + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (got < sizeof failure) return Result<Child>::error("exec " + spec.program + " failed");
    return Result<Child>::error(describe_failure(failure, spec));
  }

  Fd terminal(master_fd >= 0 ? ::fcntl(master_fd, F_DUPFD_CLOEXEC, 3) : -1);
  auto state = std::make_shared<ChildState>(pid, std::move(terminal));
  if (!engine::start_detached("pty watcher", [state] { watch_child(state); })) {
    // No watcher: stop the child now rather than leave a process nobody will reap.
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Result<Child>::error("spawn failed: cannot start the watcher thread");
  }
  return Child(std::move(state));
}

}  // namespace pavora::pty
