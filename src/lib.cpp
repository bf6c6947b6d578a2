#include "lib.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string_view>

#include "engine/app_state.hpp"
#include "engine/log.hpp"
#include "engine/logs.hpp"
#include "engine/paths.hpp"
#include "shell/logging.hpp"
#include "shell/platform/platform.hpp"
#include "shell/stdio_transport.hpp"

namespace pavora {

int run(int argc, char** argv) {
  bool stdio = false;
  platform::WindowOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--stdio") stdio = true;
    if (arg == "--automation") options.automation = true;
  }
  if (const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER"); inspector && *inspector) {
    options.automation = true;
  }

  try {
    // In stdio mode standard output carries the protocol, so the log goes to standard error.
    shell::init_logging(stdio ? shell::ConsoleStream::Stderr : shell::ConsoleStream::Stdout,
                        engine::app_log_dir());
    auto state = std::make_shared<engine::AppState>();
    if (stdio) {
      int status = shell::run_stdio(state, std::cin, std::cout);
      // Agents' output readers and pollers outlive the transport by design (at exit nothing is
      // stopped); ending here skips the static destructors those threads may still be using.
      std::cout.flush();
      std::cerr.flush();
      std::fflush(nullptr);
      std::_Exit(status);
    }
    return platform::run_window(state, options, argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "pavora: " << e.what() << '\n';
    return 101;
  }
}

}  // namespace pavora
