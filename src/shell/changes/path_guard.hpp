#pragma once

// Checks on a file path the page names, before it reaches git or the file system.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pavora::shell::changes {

// Pure: nullopt when `path` is a plain relative path (non-empty, no NUL, no empty, "." or ".."
// part, no ".git" part, not absolute); else why not.
std::optional<std::string> plain_path_problem(std::string_view path);

// nullopt when `path` is plain and its folder, with every link in it resolved, lies inside
// `folder` (also resolved); else why not. The last part itself may be a link: callers replace
// or read links themselves and never follow them.
std::optional<std::string> session_path_problem(const std::filesystem::path& folder,
                                                std::string_view path);

}  // namespace pavora::shell::changes
