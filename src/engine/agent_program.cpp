/*
 * Picks the command that runs an agent, resolves it to an executable file and words the failure
 * when there is none. choose_agent_command settles the command and records its source;
 * locate_agent and agent_not_found_message then both take that result with the same search path,
 * so the message names the folders that belong to the failed lookup. codex_command_problem judges
 * a proposed setting with the same file check and the same path search.
 */
#include "engine/agent_program.hpp"

#include <unistd.h>

#include <vector>

#include "engine/child_env.hpp"

namespace pavora::engine {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInstallHint =
    "Install it (npm install -g @openai/codex) or set its location in Settings.";

// The type check is needed because access with X_OK also succeeds on a searchable directory. With
// the error_code overload, a missing or unreachable path gives false instead of an exception.
bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The folders a bare name is looked for in, as resolve_program walks them.
std::string searched_folders(std::string_view search_path) {
  std::vector<std::string_view> seen;
  std::string out;
  std::size_t start = 0;
  // The <= also visits an empty last entry: for "/bin:" start becomes 5, equal to the size, the
  // entry is empty, and start = 6 ends the loop.
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view dir = search_path.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry would mean a place under the working folder, so it is not listed.
    if (dir.empty() || dir.front() != '/') continue;
    bool repeated = false;
    for (auto s : seen) repeated = repeated || s == dir;
    if (repeated) continue;
    seen.push_back(dir);
    if (!out.empty()) out += ", ";
    out += dir;
  }
  return out.empty() ? std::string("no folder") : out;
}

std::string_view source_note(AgentCommandSource source) {
  switch (source) {
    case AgentCommandSource::Environment:
      return " (set by PAVORA_CODEX)";
    case AgentCommandSource::Setting:
      return " (the Codex command in Settings)";
    case AgentCommandSource::Default:
      break;
  }
  return "";
}

}  // namespace

AgentCommand choose_agent_command(const char* env_value, std::string_view setting) {
  if (env_value && *env_value) return {env_value, AgentCommandSource::Environment};
  if (!setting.empty()) return {std::string(setting), AgentCommandSource::Setting};
  return {std::string(kDefaultAgentCommand), AgentCommandSource::Default};
}

std::optional<fs::path> locate_agent(const AgentCommand& agent, std::string_view search_path) {
  if (agent.command.starts_with('/')) {
    if (is_executable_file(agent.command)) return fs::path(agent.command);
    return std::nullopt;
  }
  return resolve_program(agent.command, search_path);
}

std::string agent_not_found_message(const AgentCommand& agent, std::string_view search_path) {
  std::string text;
  if (agent.command.starts_with('/')) {
    text =
        "Codex was not found at " + agent.command + std::string(source_note(agent.source)) + ". ";
  } else if (agent.command == kDefaultAgentCommand && agent.source == AgentCommandSource::Default) {
    // A setting that spells out "codex" has source Setting and takes the last branch, whose note
    // tells the user which value to change.
    text = "Codex was not found. Pavora looked in: " + searched_folders(search_path) + ". ";
  } else {
    text = "Codex was not found as \"" + agent.command + "\"" +
           std::string(source_note(agent.source)) +
           ". Pavora looked in: " + searched_folders(search_path) + ". ";
  }
  text += kInstallHint;
  return text;
}

std::string codex_command_problem(std::string_view value, std::string_view search_path) {
  if (value.empty()) return "";
  for (char c : value) {
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed and count
    // as a control character.
    if (static_cast<unsigned char>(c) < 0x20) return "The Codex command holds a control character.";
  }
  if (value.starts_with('/')) {
    if (is_executable_file(fs::path(value))) return "";
    return "No executable file at " + std::string(value) + ".";
  }
  // Absolute paths have returned by now, so a slash here means a relative path such as
  // "bin/codex", which would depend on the working folder.
  if (value.find('/') != std::string_view::npos) {
    return "The Codex command must be an absolute path (starting with /) or a program name.";
  }
  if (resolve_program(value, search_path)) return "";
  return "\"" + std::string(value) + "\" was not found along PATH (" +
         searched_folders(search_path) + ").";
}

}  // namespace pavora::engine
