#include "lib.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/log.hpp"
#include "engine/logs.hpp"
#include "engine/paths.hpp"
#include "shell/command_line.hpp"
#include "shell/logging.hpp"
#include "shell/platform/platform.hpp"
#include "shell/stdio_transport.hpp"

namespace pavora {

int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  shell::CommandLine command_line = shell::parse_command_line(args);
  switch (command_line.action) {
    case shell::CommandLine::Action::Help:
      std::cout << shell::help_text();
      return 0;
    case shell::CommandLine::Action::Version:
      std::cout << shell::version_text();
      return 0;
    case shell::CommandLine::Action::Error:
      std::cerr << "pavora: " << command_line.error << "\n\n" << shell::help_text();
      return 2;
    case shell::CommandLine::Action::Run:
      break;
  }
  bool stdio = command_line.stdio;
  platform::WindowOptions options;
  options.automation = command_line.automation;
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
