#pragma once

// A small pseudo-terminal layer over POSIX: open a pair, spawn a program on the slave side in
// a new session with the slave as its controlling terminal, read and write the master side,
// resize, and stop the child's whole process group.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pavora::pty {

// A value or an error message naming the failing system call ("openpty failed: ...").
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Result error(std::string message) { return Result(Err{std::move(message)}); }
  explicit operator bool() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  T&& take() { return std::move(std::get<0>(v_)); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  struct Err {
    std::string message;
  };
  explicit Result(Err e) : v_(std::move(e)) {}
  std::variant<T, Err> v_;
};

struct Size {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

// "<call> failed: <strerror(err)>", the form every error of this layer takes.
std::string sys_error(const char* call, int err);

// argv and envp as execve and posix_spawn take them: null-terminated, pointing into the strings
// given, which must outlive them. Built before a fork, never after.
struct ExecVectors {
  std::vector<char*> argv;
  std::vector<char*> envp;
};
ExecVectors exec_vectors(const std::string& argv0, const std::vector<std::string>& args,
                         const std::vector<std::string>& env);

// An owned file descriptor, closed when the last owner goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What to run. `program` is an absolute path, already resolved by the caller; argv[0] is its
// bare name. `env` holds "NAME=value" entries, the whole environment of the child.
struct SpawnSpec {
  std::string program;
  std::string argv0;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string cwd;
};

// Reads the master side. One thread at a time; waits for output. Returns bytes read, 0 at end
// of output (EIO from the master means the slave side is gone).
class Reader {
 public:
  explicit Reader(Fd fd) : fd_(std::move(fd)) {}
  // Returns >0 bytes read, 0 at end, -1 on error (errno set). With `timeout_ms` >= 0 it waits
  // that long at most: -1 with errno EAGAIN when no output came meanwhile.
  long read(char* buf, std::size_t len, int timeout_ms = -1);
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

// Writes into the terminal's input without ever waiting for the program to read it: a
// terminal's input buffer holds a few kilobytes, and a program that stops reading (or has
// exited in raw mode) would otherwise hold the writing thread forever. Callers serialise writes
// with their own lock.
class Writer {
 public:
  explicit Writer(Fd fd) : fd_(std::move(fd)) {}
  // Writes what the terminal takes now: the number of bytes written (0 when its input buffer is
  // full), or -1 on an error (errno set).
  long write_some(std::string_view data);
  // Waits up to `timeout_ms` for room in the input buffer; true when there is some.
  bool wait_writable(int timeout_ms);

 private:
  Fd fd_;
};

// The master side, used to resize and to hand out readers and writers (each its own dup).
class Master {
 public:
  explicit Master(Fd fd) : fd_(std::move(fd)) {}
  std::string resize(Size size);  // empty on success
  Result<Reader> clone_reader() const;
  Result<Writer> take_writer() const;
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

struct ChildState;

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  int code = -1;           // -1 when a signal ended it
  int signal = 0;          // 0 when it exited by itself
  bool requested = false;  // kill() had been called before it ended
};

// The spawned process, leader of its own process group. Reaped by a watcher thread of its own
// once it has exited and no process holds its terminal any more (or its group was killed), so
// no zombie outlives the terminal whatever the owner does. Copies share one process.
class Child {
 public:
  explicit Child(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
  pid_t pid() const;
  // Ends the whole process group the way closing a terminal window does: SIGHUP now, SIGKILL
  // after a short grace. Reaches the group also after the leader itself has exited, as long as
  // anything still holds the terminal. Never blocks; safe to call repeatedly.
  void kill();
  bool exited() const;
  // Waits up to `timeout` until the process is reaped or the group's SIGKILL has gone out.
  // True when that happened.
  bool wait_gone(std::chrono::milliseconds timeout) const;
  // Calls `notify` once, when the process ends (the leader: its group may live on): on the
  // watcher thread, or at once on the calling thread when it has already ended. No lock of the
  // child is held during the call. A later call replaces an earlier one that has not run yet.
  void on_exit(std::function<void(const ExitStatus&)> notify);

 private:
  std::shared_ptr<ChildState> state_;
};

struct Pair {
  Master master;
  Fd slave;
};

// The master side is non-blocking (readers and writers share its open file description):
// Reader waits for output itself, Writer never waits.
Result<Pair> open_pty(Size size);

// Spawns spec on the slave side: new session, slave as controlling terminal and stdio,
// working folder spec.cwd, default signal mask and dispositions, no other inherited
// descriptors. Only async-signal-safe calls run between fork and exec. A failed exec is
// reported here ("exec <program> failed: ..."). With `master_fd` (the pair's master side) the
// exited leader is reaped only once nothing holds the terminal, so kill() still reaches
// whatever the leader left running in it.
Result<Child> spawn(const Fd& slave, const SpawnSpec& spec, int master_fd = -1);

}  // namespace pavora::pty
