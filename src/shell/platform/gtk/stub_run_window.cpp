/*
 * Reports on standard error that --stdio is needed and fails with status 1, using no argument.
 */
#include <iostream>

#include "shell/platform/platform.hpp"

namespace pavora::platform {

int run_window(const std::shared_ptr<engine::AppState>& /*state*/, const WindowOptions& /*options*/,
               int /*argc*/, char** /*argv*/) {
  std::cerr << "pavora: this build has no window; run it with --stdio\n";
  return 1;
}

}  // namespace pavora::platform
