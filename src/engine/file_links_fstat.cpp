#include <sys/stat.h>

#include "engine/file_io.hpp"

namespace pavora::engine {

// Systems without statx: the full stat.
bool still_linked(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

}  // namespace pavora::engine
