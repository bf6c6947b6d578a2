#include <fcntl.h>
#include <sys/stat.h>

#include "engine/file_io.hpp"

namespace pavora::engine {

bool still_linked(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_NLINK, &sx) == 0 && (sx.stx_mask & STATX_NLINK) != 0) {
    return sx.stx_nlink > 0;
  }
  // A kernel or a sandbox without statx: the full stat answers the same question.
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

}  // namespace pavora::engine
