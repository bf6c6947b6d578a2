#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/session.hpp"

namespace pavora::engine {

inline constexpr std::string_view kDefaultSearchPath =
    "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// Arguments after "codex": [resume <id>] [--dangerously-bypass-approvals-and-sandbox] [--search]
// -C <working_dir>.
std::vector<std::string> build_agent_args(const Session& s, bool resume);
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

// Starts the session's agent in a new 80x24 pseudo-terminal, inserts its entry, emits
// "terminal-reset" and starts the output reader (and the status poller when !resume, the run-tab
// instructor when due). Failures are logged only.
void spawn_session_pty(const std::shared_ptr<AppHandle>& app,
                       const std::shared_ptr<AppState>& state, const Session& session, bool resume);
// Removes the entry and stops its process group without waiting. Unknown ids do nothing.
void kill_session_pty(AppState& state, std::string_view internal_id);

// Bodies of send_terminal_input and resize_terminal.
CommandResponse send_terminal_input(AppState& state, std::string_view internal_id,
                                    std::string_view data);
CommandResponse resize_terminal(AppState& state, std::string_view internal_id, std::uint16_t cols,
                                std::uint16_t rows);

}  // namespace pavora::engine
