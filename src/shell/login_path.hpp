#pragma once

// Learning the user's login-shell PATH once at start-up, as editors do: a desktop launch gets
// the desktop's PATH, which usually lacks the folders a login shell adds (~/.local/bin, an npm
// prefix, a Node version manager's folder).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavora::shell {

inline constexpr std::string_view kPathStartMarker = "__PAVORA_PATH_START__";
inline constexpr std::string_view kPathEndMarker = "__PAVORA_PATH_END__";
inline constexpr auto kLoginShellLimit = std::chrono::seconds(5);
// The longest the window holds the probe back for its own start (engine::want_login_path).
inline constexpr auto kLoginShellHold = std::chrono::seconds(3);

// The arguments after the shell's name: "-lic" and a command printing PATH between the markers.
std::vector<std::string> login_shell_args();
// The text between the last start marker and the end marker after it; nullopt when either is
// missing (a profile's own output around them is ignored).
std::optional<std::string> path_between_markers(std::string_view output);

// Starts the probe of `shell` (the value of SHELL; nullptr or a relative path: no probe) on a
// thread of its own and returns at once; with `hold`, the thread first waits up to that long
// until the value is wanted (engine::await_login_path_wanted). The result reaches the child
// PATH rule (engine::set_login_path); a failure, a time-out or no PATH change nothing.
void start_login_path_probe(const char* shell,
                            std::chrono::milliseconds hold = std::chrono::milliseconds(0));

}  // namespace pavora::shell
