#include "lib.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string_view>
#include <variant>

#include "engine/app_state.hpp"
#include "engine/data_lock.hpp"
#include "engine/log.hpp"
#include "engine/logs.hpp"
#include "engine/paths.hpp"
#include "engine/shutdown.hpp"
#include "engine/store.hpp"
#include "shell/logging.hpp"
#include "shell/platform/platform.hpp"
#include "shell/stdio_transport.hpp"

namespace pavora {
namespace {

// Another process owns the data folder.
constexpr int kExitDataFolderBusy = 3;

}  // namespace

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
    // Before anything touches the data folder (even the log rotation): a second process must
    // leave it exactly as it found it.
    auto lock = engine::lock_data_folder(engine::app_data_dir());
    if (auto* refused = std::get_if<std::string>(&lock)) {
      std::cerr << "pavora: " << *refused << '\n';
      return kExitDataFolderBusy;
    }
    // In stdio mode standard output carries the protocol, so the log goes to standard error.
    shell::init_logging(stdio ? shell::ConsoleStream::Stderr : shell::ConsoleStream::Stdout,
                        engine::app_log_dir());
    auto state = std::make_shared<engine::AppState>();
    if (stdio) {
      int status = shell::run_stdio(state, std::cin, std::cout);
      engine::stop_every_terminal(*state);
      engine::flush_sessions_to_disk();
      // Output readers and pollers may still be finishing; ending here skips the static
      // destructors those threads may still be using.
      std::cout.flush();
      std::cerr.flush();
      std::fflush(nullptr);
      std::_Exit(status);
    }
    int status = platform::run_window(state, options, argc, argv);
    engine::stop_every_terminal(*state);
    engine::flush_sessions_to_disk();
    return status;
  } catch (const std::exception& e) {
    std::cerr << "pavora: " << e.what() << '\n';
    return 101;
  }
}

}  // namespace pavora
