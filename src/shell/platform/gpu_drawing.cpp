/*
 * Turns compositing off only when the environment leaves the choice open and a scan of the device
 * folder finds no usable node.
 */
#include "shell/platform/gpu_drawing.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace pavora::platform {

bool usable_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  // With `ec` passed, a missing or unreadable folder ends the loop instead of throwing, and the
  // result is false.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

Compositing choose_compositing(const char* variable, const std::filesystem::path& dri) {
  // An empty value is still non-null, so it also skips the scan.
  if (variable != nullptr) return Compositing::kWebKitDefault;
  return usable_render_node(dri) ? Compositing::kWebKitDefault : Compositing::kOff;
}

Compositing compositing_here() {
  return choose_compositing(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "/dev/dri");
}

}  // namespace pavora::platform
