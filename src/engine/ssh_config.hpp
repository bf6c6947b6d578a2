#pragma once

// The hosts a user's ssh configuration names, to offer them where a session's host is chosen.
// Pure: reads one file's text; following its Include lines is the caller's part.

#include <string>
#include <string_view>
#include <vector>

namespace pavora::engine {

struct SshConfigNames {
  // The names of `Host` lines that stand for one host: no patterns ("*", "?", "!"), nothing
  // parse_remote_host refuses; in order, each once.
  std::vector<std::string> hosts;
  // The arguments of `Include` lines, as written (a glob, maybe "~/…" or relative to ~/.ssh).
  std::vector<std::string> includes;
};

// Keywords in any letter case, separated from their arguments by white space or "=";
// arguments in double quotes may hold spaces; a word that starts with "#" begins a comment.
SshConfigNames read_ssh_config_names(std::string_view text);

}  // namespace pavora::engine
