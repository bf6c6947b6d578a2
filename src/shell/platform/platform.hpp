#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/app_state.hpp"

namespace pavora::platform {

struct WindowOptions {
  bool automation = false;  // --automation, or started by WebKitWebDriver
  // Called once on the main thread when this launch turns out to be the window (not handing
  // over to a running one), before anything is built. A returned message refuses the start:
  // it goes to standard error and run_window returns `refused_status`.
  std::function<std::optional<std::string>()> claim_data_folder;
  int refused_status = 1;
  // The page may start loading before the application registers, so the web view's processes
  // start while registration and the window's set-up run. Off where this launch will likely be
  // refused (another process holds the data folder); the window skips it too where a running
  // window will take this launch over. Such a launch starts no web view.
  bool load_page_first = false;
};

// Runs the windowed application: the main window, its web view with the embedded UI, the command
// bridge and the event pump, until the window closes or quit_app. Returns the exit status.
// Builds without a window toolkit report that and return 1.
int run_window(const std::shared_ptr<engine::AppState>& state, const WindowOptions& options,
               int argc, char** argv);

}  // namespace pavora::platform
