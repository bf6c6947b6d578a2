#pragma once

// The user's application-wide choices, kept in settings.json in the data folder. Each key is
// declared once, in the table in settings.cpp, with its default and its check; a new setting is
// one more row there. Keys the table does not know are kept in the file untouched (a newer
// version of the app may have written them) but are neither returned nor accepted.

#include <optional>
#include <string>
#include <string_view>

#include "engine/json.hpp"

namespace pavora::engine {

// The program that runs the agents: "" (look "codex" up along PATH), an absolute path, or a
// bare program name.
inline constexpr std::string_view kCodexCommandSetting = "codex_command";

// Every known key with its current value (the default where the file has none), keys in byte
// order. A missing or unreadable file gives the defaults.
Json current_settings();

struct SettingsUpdate {
  std::optional<std::string> error;  // set when nothing was changed
  Json settings;                     // the settings after the update (or as they stand)
};
// Applies `changes` (an object of keys to new values; null returns a key to its default) when
// every key is known and every value passes its check; otherwise changes nothing and names the
// first problem. The file is replaced in one step. Called on the main thread; serialised.
SettingsUpdate update_settings(const Json& changes);

// The Codex command setting as stored ("" when unset).
std::string codex_command_setting();

}  // namespace pavora::engine
