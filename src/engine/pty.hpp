#pragma once

// A small pseudo-terminal layer over POSIX: open a pair, spawn a program on the slave side in
// a new session with the slave as its controlling terminal, read and write the master side,
// resize, and stop the child's whole process group.

#include <sys/types.h>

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

// Reads the master side. Blocking; one thread at a time. Returns bytes read, 0 at end of
// output (EIO from the master means the slave side is gone).
class Reader {
 public:
  explicit Reader(Fd fd) : fd_(std::move(fd)) {}
  // Returns >0 bytes read, 0 at end, -1 on error (errno set).
  long read(char* buf, std::size_t len);
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

// Writes into the terminal's input. Callers serialise writes with their own lock.
class Writer {
 public:
  explicit Writer(Fd fd) : fd_(std::move(fd)) {}
  // Writes every byte (retrying short writes and EINTR). Empty on success, else the error.
  std::string write_all(std::string_view data);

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

// The spawned process. Reaped by a watcher thread of its own as soon as it exits, so no
// zombie is left whatever the owner does. Copies share one process.
class Child {
 public:
  explicit Child(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
  pid_t pid() const;
  // Ends the whole process group the way closing a terminal window does: SIGHUP now, SIGKILL
  // after a short grace if the child is still there. Never blocks; safe to call repeatedly and
  // after the child has exited.
  void kill();
  bool exited() const;
  // Calls `notify` once, when the process ends: on the watcher thread, or at once on the calling
  // thread when it has already ended. No lock of the child is held during the call. A later
  // call replaces an earlier one that has not run yet.
  void on_exit(std::function<void(const ExitStatus&)> notify);

 private:
  std::shared_ptr<ChildState> state_;
};

struct Pair {
  Master master;
  Fd slave;
};

Result<Pair> open_pty(Size size);

// Spawns spec on the slave side: new session, slave as controlling terminal and stdio,
// working folder spec.cwd, default signal mask and dispositions, no other inherited
// descriptors. Only async-signal-safe calls run between fork and exec. A failed exec is
// reported here ("exec <program> failed: ...").
Result<Child> spawn(const Fd& slave, const SpawnSpec& spec);

}  // namespace pavora::pty
