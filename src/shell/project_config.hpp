#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json.hpp"
#include "engine/responses.hpp"
#include "engine/session.hpp"
#include "shell/args.hpp"

namespace pavora::shell {

// A project folder's integrations: which are on and the names of the variables that carry their
// credentials (.codex-project.json), and the credential values (.env.codex.local). The backend
// only stores and returns them; it never reads the secrets file. Both commands run on the main
// thread and take no AppState lock.
inline constexpr std::string_view kProjectConfigFile = ".codex-project.json";
inline constexpr std::string_view kSecretsFile = ".env.codex.local";

// Body of load_project_config: {"config": <parsed .codex-project.json, or null>}. A file that is
// not a regular file, is larger than 1 MiB or is nested deeper than 256 levels is not read:
// config is null and "error" says why.
Json load_project_config(const std::string& working_dir);

// Body of update_session_integrations. Writes config (always) and, when secrets are given, the
// secrets file; both atomically, the secrets file never readable by others. A secrets map that
// would not read back as the same entries is refused whole (old file kept): ok false with an
// error naming the variable. A file that could not be written gives ok false with an error
// naming it (the config first: when it fails, the secrets file is not touched).
engine::CommandResponse update_session_integrations(const std::string& working_dir,
                                                    const Json& config,
                                                    const std::optional<StringMap>& secrets);

// Pure pieces, exposed for tests.
//
// Keys sorted by byte value at every level, two-space indentation, no trailing newline.
std::string project_config_text(const Json& config);
// "NAME=value" lines joined by "\n", no newline after the last; "" for an empty map.
std::string secrets_text(const StringMap& secrets);
// The error for the first entry that cannot be written as one "NAME=value" line, naming the
// variable and never its value; nullopt when every entry is fine.
std::optional<std::string> check_secrets(const StringMap& secrets);
bool is_env_var_name(std::string_view name);

}  // namespace pavora::shell
