#pragma once

// What every child program (agent or task) starts with: its PATH, its program looked up along
// that PATH, its folder and its environment. Pure apart from reading the file system and the
// application's own environment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavora::engine {

inline constexpr std::string_view kDefaultSearchPath =
    "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// PATH given to children, from the application's own PATH (nullptr when unset).
std::string compute_child_path(const char* app_path);
// Looks a bare program name up along `path_value` only (never the working folder); nullopt when
// no executable regular file is found.
std::optional<std::filesystem::path> resolve_program(std::string_view name,
                                                     std::string_view path_value);
// The folder a child starts in: working_dir when it is an existing folder, else the home folder.
std::filesystem::path child_working_dir(const std::string& working_dir);
// The whole environment of a child: the application's own with TERM "xterm-256color",
// COLORTERM "truecolor" and PATH `path_value`.
std::vector<std::string> build_child_env(std::string_view path_value);

}  // namespace pavora::engine
