#pragma once

// How the web view draws, set on its settings before it is made (gpu_drawing.hpp). Header-only,
// so the window benchmark's bare window draws exactly as the app's does.

#include <webkit2/webkit2.h>

#include "shell/platform/gpu_drawing.hpp"

namespace pavora::platform {

// True when it turned compositing off.
inline bool apply_drawing_policy(WebKitSettings* settings) {
  if (compositing_here() != Compositing::kOff) return false;
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return true;
}

}  // namespace pavora::platform
