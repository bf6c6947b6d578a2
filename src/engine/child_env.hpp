#pragma once

// What every child program (agent or task) starts with: its PATH, its program looked up along
// that PATH, its folder and its environment. Pure apart from reading the file system and the
// application's own environment.

#include <chrono>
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
// `base` followed by the absolute folders of `extra` that `base` does not hold yet, in their
// order. Relative and empty entries of `extra` are dropped.
std::string append_search_folders(std::string_view base, std::string_view extra);

// The user's login-shell PATH, learned once at start-up off the main thread. A desktop launch
// gets the desktop's PATH, which often lacks the folders where `codex` is installed (~/.local/bin,
// an npm prefix, a Node version manager's folder); its folders are added after the PATH rule's.
// begin_login_path_probe marks the value as coming; set_login_path delivers it (nullopt when
// the probe failed). Thread-safe.
void begin_login_path_probe();
void set_login_path(std::optional<std::string> path);
// Waits up to `limit` for a probe still under way; returns at once when none was begun. The
// value is wanted from then on (see await_login_path_wanted).
void wait_login_path(std::chrono::milliseconds limit);
// A probe may wait to start until its value is wanted, so that the login shell's work does not
// compete with the window's start: want_login_path says it is (the window's page has called in),
// as does any wait_login_path. await_login_path_wanted returns once it is, or after `limit`.
void want_login_path();
void await_login_path_wanted(std::chrono::milliseconds limit);
// True while a begun probe has not delivered.
bool login_path_pending();
// PATH of every child started now: compute_child_path of the application's PATH, then the
// login shell's folders (as far as known yet).
std::string child_search_path();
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
