#include "lib.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/data_lock.hpp"
#include "engine/log.hpp"
#include "engine/logs.hpp"
#include "engine/paths.hpp"
#include "engine/shutdown.hpp"
#include "engine/store.hpp"
#include "engine/timing.hpp"
#include "shell/command_line.hpp"
#include "shell/logging.hpp"
#include "shell/login_path.hpp"
#include "shell/platform/platform.hpp"
#include "shell/stdio_transport.hpp"

namespace pavora {
namespace {

// Another process owns the data folder.
constexpr int kExitDataFolderBusy = 3;

// Prints the answer to --help or --version. A full disk or a closed pipe is reported, so a
// script that saves the answer never takes an empty file for it.
int print_answer(const std::string& text) {
  errno = 0;
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  if (written) return 0;
  const int error = errno;
  std::fprintf(stderr, "pavora: cannot write to standard output: %s\n",
               error != 0 ? std::strerror(error) : "write failed");
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  shell::CommandLine command_line = shell::parse_command_line(args);
  switch (command_line.action) {
    case shell::CommandLine::Action::Help:
      return print_answer(shell::help_text());
    case shell::CommandLine::Action::Version:
      return print_answer(shell::version_text());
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
    const auto data_dir = engine::app_data_dir();
    // One process owns the data folder; the lock is held until the process ends.
    std::optional<engine::DataFolderLock> data_lock;
    auto claim_data_folder = [&]() -> std::optional<std::string> {
      auto lock = engine::lock_data_folder(data_dir, engine::kDataLockWait);
      if (auto* refused = std::get_if<std::string>(&lock)) return *refused;
      data_lock = std::move(std::get<engine::DataFolderLock>(lock));
      return std::nullopt;
    };
    if (stdio) {
      // Before anything touches the data folder (even the log rotation): a second process must
      // leave it exactly as it found it.
      if (auto refused = claim_data_folder()) {
        std::cerr << "pavora: " << *refused << '\n';
        return kExitDataFolderBusy;
      }
      // Standard output carries the protocol, so the log goes to standard error.
      shell::init_logging(shell::ConsoleStream::Stderr, engine::app_log_dir());
      shell::start_login_path_probe(std::getenv("SHELL"));
      auto state = std::make_shared<engine::AppState>();
      shell::shorten_output_pipe(STDOUT_FILENO);
      int status = shell::run_stdio(state, std::cin, std::cout);
      engine::stop_every_terminal(*state);
      engine::flush_sessions_to_disk();
      // Output readers and pollers may still be finishing; ending here skips the static
      // destructors those threads may still be using.
      // Standard error is the log's console, which may take no more: its writer can hold the
      // stream's lock for good, so only the protocol's stream is flushed (standard error keeps
      // no buffer).
      shell::flush_logging();
      std::cout.flush();
      std::fflush(stdout);
      std::_Exit(status);
    }
    // A launch that hands over to a running window never touches the data folder: it logs to
    // the console only until it knows it is the window.
    shell::init_logging(shell::ConsoleStream::Stdout, {});
    options.claim_data_folder = [&]() -> std::optional<std::string> {
      if (auto refused = claim_data_folder()) return refused;
      shell::init_logging(shell::ConsoleStream::Stdout, engine::app_log_dir());
      // A login shell can take a second of CPU: on a small machine it would slow the window's
      // start, so it waits for the page (or for an agent start that needs its PATH).
      shell::start_login_path_probe(std::getenv("SHELL"), shell::kLoginShellHold);
      return std::nullopt;
    };
    options.refused_status = kExitDataFolderBusy;
    options.load_page_first = !engine::data_folder_in_use(data_dir);
    auto state = std::make_shared<engine::AppState>();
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
