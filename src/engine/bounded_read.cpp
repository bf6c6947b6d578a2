/*
 * Loads a whole file into memory under a byte limit and returns the outcome as a status with a
 * message. The path is tested with stat before it is opened, and the open descriptor is tested
 * again, because the path may name something else by then. The read loop counts the bytes itself
 * rather than relying on the reported size.
 */
#include "engine/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace pavora::engine {
namespace {

BoundedRead failure(ReadStatus status, std::string error) {
  BoundedRead r;
  r.status = status;
  r.error = std::move(error);
  return r;
}

BoundedRead not_regular(const std::filesystem::path& path) {
  return failure(ReadStatus::NotRegular, path.string() + " is not a regular file");
}

BoundedRead too_large(const std::filesystem::path& path, std::size_t cap) {
  return failure(ReadStatus::TooLarge,
                 path.string() + " is larger than " + std::to_string(cap) + " bytes");
}

BoundedRead unreadable(const std::filesystem::path& path, const char* call) {
  return failure(ReadStatus::Unreadable,
                 path.string() + ": " + call + " failed: " + std::strerror(errno));
}

}  // namespace

BoundedRead read_regular_file(const std::filesystem::path& path, std::size_t cap) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means a parent in the path is not a folder, so the file cannot exist either. This
    // outcome carries an empty message.
    if (errno == ENOENT || errno == ENOTDIR) return failure(ReadStatus::Missing, {});
    return unreadable(path, "stat");
  }
  if (!S_ISREG(st.st_mode)) return not_regular(path);
  if (static_cast<std::uint64_t>(st.st_size) > cap) return too_large(path, cap);

  // Non-blocking: should the path have become a FIFO since the check, the open does not wait.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return unreadable(path, "open");
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return not_regular(path);
  }
  BoundedRead r;
  // The extra byte lets end of file show without growing: a 100-byte file gets a 101-byte buffer,
  // the first read fills 100 and the next returns 0. It also lets `got` reach cap + 1, which
  // proves the file is too large.
  r.text.resize(std::min<std::size_t>(static_cast<std::size_t>(opened.st_size), cap) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == r.text.size()) {
      if (got > cap) break;  // the file grew past the cap while being read
      r.text.resize(std::min(cap + 1, got * 2 + 4096));
    }
    ssize_t n = ::read(fd, r.text.data() + got, r.text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close, which may change errno.
      auto result = unreadable(path, "read");
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > cap) return too_large(path, cap);
  r.text.resize(got);
  r.status = ReadStatus::Ok;
  return r;
}

}  // namespace pavora::engine
