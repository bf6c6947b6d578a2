#include "engine/paths.hpp"

#include <cstdlib>

namespace pavora::engine {
namespace fs = std::filesystem;

fs::path app_data_dir() {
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

}  // namespace pavora::engine
