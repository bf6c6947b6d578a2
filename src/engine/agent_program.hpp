#pragma once

// Which program runs a session's agent, and what the user is told when it cannot be found.
// Pure apart from reading the file system.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pavora::engine {

inline constexpr std::string_view kDefaultAgentCommand = "codex";
inline constexpr std::string_view kAgentCommandVariable = "PAVORA_CODEX";

// Where the command came from; it decides how a failure is worded.
enum class AgentCommandSource { Default, Setting, Environment };

struct AgentCommand {
  std::string command;  // an absolute path, or a bare name looked up along the child PATH
  AgentCommandSource source = AgentCommandSource::Default;
};

// PAVORA_CODEX (`env_value`, nullptr when unset) wins over the Codex command setting, which wins
// over "codex"; empty values count as unset.
AgentCommand choose_agent_command(const char* env_value, std::string_view setting);

// The command as a program to start: an absolute path (only when it is an executable regular
// file), or a bare name found along `search_path` (never in the working folder). Anything else
// is not found.
std::optional<std::filesystem::path> locate_agent(const AgentCommand& agent,
                                                  std::string_view search_path);

// What the user reads when the program is not found, naming where Pavora looked.
std::string agent_not_found_message(const AgentCommand& agent, std::string_view search_path);

// Why a value cannot be the Codex command setting, or "" when it can: empty (unset), an
// absolute path of an executable file, or a bare name found along `search_path`.
std::string codex_command_problem(std::string_view value, std::string_view search_path);

}  // namespace pavora::engine
