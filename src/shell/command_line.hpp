#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pavora::shell {

// What the program's arguments ask for. Deciding starts nothing: no log, no data folder, no
// window, so `--help`, `--version` and a mistyped option leave no trace.
struct CommandLine {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  bool stdio = false;       // --stdio: the command protocol on standard input and output
  bool automation = false;  // --automation: the web view may be driven by WebKitWebDriver
  std::string error;        // Action::Error: one line naming the offending argument
};

// `args` without the program name. Any argument that is not a known option makes the whole line
// an error, whatever else it holds; otherwise help wins over version, and version over running.
CommandLine parse_command_line(std::span<const std::string_view> args);

// The text of `pavora --help`: usage, the options and the environment variables the app reads.
std::string help_text();
// The text of `pavora --version`: "pavora <version>" and a newline.
std::string version_text();

}  // namespace pavora::shell
