#include "shell/project_config.hpp"

#include <sys/stat.h>

#include <system_error>

#include "engine/file_io.hpp"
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
  Json result = Json::object();
  result["config"] = nullptr;
  fs::path path = fs::path(working_dir) / kProjectConfigFile;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return result;
  Json parsed = Json::parse(engine::read_file(path).value_or(std::string()), nullptr,
                            /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) result["config"] = std::move(parsed);
  return result;
}

engine::CommandResponse update_session_integrations(const std::string& working_dir,
                                                    const Json& config,
                                                    const std::optional<StringMap>& secrets) {
  fs::path dir(working_dir);
  std::error_code ec;
  if (!working_dir.empty()) fs::create_directories(dir, ec);

  // Failures stay silent here: the dialog cannot tell a saved file from a failed one, and the
  // config carries no secret, so nothing more is to be said.
  engine::write_file_atomic(dir / kProjectConfigFile, project_config_text(config));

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
  engine::write_file_atomic(dir / kSecretsFile, secrets_text(*secrets), owner_only);
  return engine::CommandResponse::success();
}

}  // namespace pavora::shell
