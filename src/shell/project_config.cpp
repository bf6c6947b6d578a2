#include "shell/project_config.hpp"

#include <sys/stat.h>

#include <system_error>

#include "engine/bounded_read.hpp"
#include "engine/file_io.hpp"
#include "engine/json_input.hpp"
#include "engine/log.hpp"

namespace pavora::shell {
namespace fs = std::filesystem;

std::string project_config_text(const Json& config) {
  return dump_sorted(config, 2);
}

std::string secrets_text(const StringMap& secrets) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : secrets) {
    if (!first) out += '\n';
    first = false;
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

bool is_env_var_name(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!letter(name.front())) return false;
  for (char c : name) {
    if (!letter(c) && !digit(c)) return false;
  }
  return true;
}

std::optional<std::string> check_secrets(const StringMap& secrets) {
  for (const auto& [name, value] : secrets) {
    if (!is_env_var_name(name)) {
      return "Secret name \"" + name + "\" is not a valid environment variable name";
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return "Secret " + name + " holds a line break or NUL character";
    }
  }
  return std::nullopt;
}

Json load_project_config(const std::string& working_dir) {
  // Keys in byte order: config, then error when the file was refused.
  Json result = Json::object();
  result["config"] = nullptr;
  const fs::path path = fs::path(working_dir) / kProjectConfigFile;
  // The file comes with whatever repository the folder holds: it may be a link to a device, a
  // FIFO, a huge file or brackets nested deep enough to exhaust the stack.
  auto file = engine::read_regular_file(path, engine::kProjectFileCap);
  std::string problem;
  switch (file.status) {
    case engine::ReadStatus::Ok: {
      std::string error;
      if (auto parsed = engine::parse_outside_json(file.text, &error)) {
        result["config"] = std::move(*parsed);
      } else if (error == engine::kJsonTooDeep) {
        problem = path.string() + ": " + error;
      }
      break;
    }
    case engine::ReadStatus::NotRegular:
    case engine::ReadStatus::TooLarge:
      problem = file.error;
      break;
    case engine::ReadStatus::Missing:
    case engine::ReadStatus::Unreadable:
      break;
  }
  if (!problem.empty()) {
    engine::app_log()->warn("load_project_config: {}", problem);
    result["error"] = problem;
  }
  return result;
}

engine::CommandResponse update_session_integrations(const std::string& working_dir,
                                                    const Json& config,
                                                    const std::optional<StringMap>& secrets) {
  fs::path dir(working_dir);
  std::error_code ec;
  if (!working_dir.empty()) fs::create_directories(dir, ec);

  // A file that was not written is reported: the dialog would otherwise say it was saved and
  // restart the agent without it. The message names the file and the failing call, never content.
  auto write_failure = [](const fs::path& path, const std::string& error) {
    std::string message = "Failed to save " + path.string() + ": " + error;
    engine::app_log()->warn("update_session_integrations: {}", message);
    return engine::CommandResponse::failure(message);
  };
  const fs::path config_path = dir / kProjectConfigFile;
  if (auto error = engine::write_file_atomic(config_path, project_config_text(config))) {
    return write_failure(config_path, *error);
  }

  if (!secrets) return engine::CommandResponse::success();
  if (auto problem = check_secrets(*secrets)) {
    // The message names the variable and that is all the log repeats; values never go there.
    engine::app_log()->warn("update_session_integrations: secrets file left unchanged in {}",
                            working_dir);
    return engine::CommandResponse::failure(*problem);
  }
  // Owner-only from the first byte: the umask must not decide who reads the secrets.
  engine::AtomicWriteOptions owner_only;
  owner_only.mode = 0600;
  owner_only.exact_mode = true;
  const fs::path secrets_path = dir / kSecretsFile;
  if (auto error = engine::write_file_atomic(secrets_path, secrets_text(*secrets), owner_only)) {
    return write_failure(secrets_path, *error);
  }
  return engine::CommandResponse::success();
}

}  // namespace pavora::shell
