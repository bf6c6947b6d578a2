#pragma once

// Starting ssh for a terminal whose program runs on another machine: the agent of a remote
// session, or one of its run tabs.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pavora::engine {

// ssh in a pseudo-terminal to run `remote_command` on `remote` (as the user typed it), sharing
// the host's connection: the located ssh, its arguments and the PATH to start it with; or why
// it cannot be started.
struct SshLaunch {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::string path;
};
std::variant<SshLaunch, std::string> ssh_terminal_launch(const std::string& remote,
                                                         std::string_view remote_command);

}  // namespace pavora::engine
