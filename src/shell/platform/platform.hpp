#pragma once

#include <memory>

#include "engine/app_state.hpp"

namespace pavora::platform {

struct WindowOptions {
  bool automation = false;  // --automation, or started by WebKitWebDriver
};

// Runs the windowed application: the main window, its web view with the embedded UI, the command
// bridge and the event pump, until the window closes or quit_app. Returns the exit status.
// Builds without a window toolkit report that and return 1.
int run_window(const std::shared_ptr<engine::AppState>& state, const WindowOptions& options,
               int argc, char** argv);

}  // namespace pavora::platform
