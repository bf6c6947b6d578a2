#include "engine/data_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "engine/file_io.hpp"

namespace pavora::engine {
namespace {

// Keeps the leading digits only, so a failed read or an empty file gives an empty string.
std::string holder_pid(int fd) {
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  std::string pid;
  for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) pid.push_back(buf[i]);
  return pid;
}

}  // namespace

std::variant<DataFolderLock, std::string> lock_data_folder(const std::filesystem::path& dir,
                                                           std::chrono::milliseconds wait) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto path = dir / kDataLockFile;
  // There is no O_TRUNC, since opening happens before the lock is held and would erase the
  // holder's id.
  pty::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) {
    return "cannot open " + path.string() + ": open failed: " + std::strerror(errno);
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  // Polls every 50 ms while another process holds the lock; with a wait of 0 the first attempt is
  // the only one.
  while (locked != 0 && errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  }
  if (locked != 0) {
    if (errno != EWOULDBLOCK) {
      return "cannot lock " + path.string() + ": flock failed: " + std::strerror(errno);
    }
    std::string pid = holder_pid(fd.get());
    return "another Pavora (" + (pid.empty() ? std::string("process") : "process " + pid) +
           ") is already using " + dir.string() + "; quit it first";
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  // The file is rewritten only once the lock is held.
  if (::ftruncate(fd.get(), 0) == 0) {
    ::lseek(fd.get(), 0, SEEK_SET);
    write_all(fd.get(), pid);
  }
  return DataFolderLock{std::move(fd)};
}

bool data_folder_in_use(const std::filesystem::path& dir) {
  const auto path = dir / kDataLockFile;
  // Non-blocking: opening a FIFO left at this name for reading would wait for a writer.
  pty::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return false;  // no lock file: nobody has used the folder yet
  // A shared lock is refused only while someone holds the exclusive one; it goes with fd.
  return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace pavora::engine
