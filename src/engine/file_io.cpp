/*
 * Provides whole-buffer writing, whole-file reading and replacement of a file by rename.
 * Replacement writes a temporary file beside the target, and every failure up to the rename
 * removes it and leaves the target as it was.
 */
#include "engine/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pavora::engine {
namespace {

std::string errno_text(std::string_view call) {
  return std::string(call) + " failed: " + std::strerror(errno);
}

}  // namespace

bool write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // For an empty file this sets the fail bit on `text`, not on `in`, so the result is an empty
  // string rather than nullopt.
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

std::optional<std::string> write_file_atomic(const std::filesystem::path& path,
                                             std::string_view bytes,
                                             const AtomicWriteOptions& options) {
  const auto mode = static_cast<mode_t>(options.mode);
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp = path;
  // For "a.json" in process 4242 the first name is ".a.json.tmp-4242-0". The id separates
  // processes and the counter separates calls within one.
  tmp.replace_filename("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1)));

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return errno_text("open");
  auto fail = [&](std::string_view call) {
    auto message = errno_text(call);
    ::close(fd);
    ::unlink(tmp.c_str());
    return message;
  };
  // The umask can only take bits away; fchmod makes the mode exact before the content exists.
  if (options.exact_mode && ::fchmod(fd, mode) != 0) return fail("fchmod");
  if (!write_all(fd, bytes)) return fail("write");
  // The content must reach the disk before the rename, or a crash could leave the new name on
  // incomplete data.
  if (::fsync(fd) != 0) return fail("fsync");
  // `fail` is not used from here on, because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    auto message = errno_text("close");
    ::unlink(tmp.c_str());
    return message;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto message = errno_text("rename");
    ::unlink(tmp.c_str());
    return message;
  }
  if (options.sync_folder) {
    // The new file is already in place, so a failure to sync the folder is not reported.
    int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return std::nullopt;
}

}  // namespace pavora::engine
