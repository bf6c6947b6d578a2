/*
 * Folder paths are worked out from the environment on every call, without touching the disk; only
 * ensure_private_dir creates or changes anything.
 */
#include "engine/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace pavora::engine {
namespace fs = std::filesystem;

fs::path app_data_dir() {
  // An empty or relative value is passed over in favour of HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') {
    return fs::path(xdg) / kBundleId;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return fs::path(home) / ".local" / "share" / kBundleId;
  }
  return fs::path(".");
}

fs::path app_log_dir() {
  return app_data_dir() / "logs";
}

fs::path app_cache_dir() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && xdg[0] == '/') {
    return fs::path(xdg) / kBundleId;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return fs::path(home) / ".cache" / kBundleId;
  }
  return fs::path(".");
}

bool ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  // Missing parents get default permissions; only the last folder is made private. An error here
  // surfaces when mkdir fails.
  if (!dir.parent_path().empty()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  // There already: narrowed only when it is a real folder (not a link) that belongs to us.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  // The mask includes the setuid, setgid and sticky bits, so 02700 does not count as 0700 and goes
  // to chmod.
  return (st.st_mode & 07777) == 0700 || ::chmod(dir.c_str(), 0700) == 0;
}

}  // namespace pavora::engine
