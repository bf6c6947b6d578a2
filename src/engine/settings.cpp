#include "engine/settings.hpp"

#include <array>
#include <chrono>
#include <mutex>

#include "engine/agent_program.hpp"
#include "engine/bounded_read.hpp"
#include "engine/child_env.hpp"
#include "engine/file_io.hpp"
#include "engine/json_input.hpp"
#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "engine/token_prices.hpp"

namespace pavora::engine {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSettingsFileCap = 1024 * 1024;
constexpr std::size_t kMaxTextSetting = 4096;

// A setting: its key, its default, and why a value cannot be stored ("" when it can). A stored
// value is checked again when read only where the check depends on the value alone.
struct SettingSpec {
  std::string_view key;
  Json (*default_value)();
  std::string (*problem)(const Json& value);
  bool checked_when_read = false;
};

std::string codex_command_check(const Json& value) {
  if (!value.is_string()) return "codex_command must be text";
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > kMaxTextSetting) return "codex_command is too long";
  return codex_command_problem(text, child_search_path());
}

const std::array kSettings = {
    SettingSpec{kCodexCommandSetting, [] { return Json(""); }, codex_command_check},
    SettingSpec{kTokenPricesSetting, [] { return Json::object(); }, token_prices_problem, true},
};

const SettingSpec* find_spec(std::string_view key) {
  for (const auto& spec : kSettings) {
    if (spec.key == key) return &spec;
  }
  return nullptr;
}

fs::path settings_path() {
  return app_data_dir() / "settings.json";
}

// Serialises updates: two writers would each lose the other's keys.
std::mutex& settings_mu() {
  static std::mutex mu;
  return mu;
}

// The file's object as stored, unknown keys included; empty when missing or unreadable, and
// then `unusable` tells whether a file is there that must not simply be overwritten.
Json stored_object(bool* unusable = nullptr) {
  if (unusable) *unusable = false;
  auto file = read_regular_file(settings_path(), kSettingsFileCap);
  if (file.status == ReadStatus::Missing) return Json::object();
  std::optional<Json> parsed;
  if (file.status == ReadStatus::Ok) parsed = parse_outside_json(file.text);
  if (!parsed || !parsed->is_object()) {
    app_log()->warn("Settings file {} is not a JSON object; using the defaults",
                    settings_path().string());
    if (unusable) *unusable = true;
    return Json::object();
  }
  return *parsed;
}

// Known keys only; a stored Codex command that no longer passes its check is shown as stored,
// since the program it names may come back (a remounted disk), and the start reports it if not.
// A hand-edited value that could never pass gives the default.
Json known_settings(const Json& stored) {
  Json out = Json::object();
  for (const auto& spec : kSettings) {
    auto it = stored.find(spec.key);
    bool usable = it != stored.end() && !it->is_null() && it->type() == spec.default_value().type();
    if (usable && spec.checked_when_read) usable = spec.problem(*it).empty();
    out[std::string(spec.key)] = usable ? *it : spec.default_value();
  }
  return out;
}

}  // namespace

Json current_settings() {
  std::lock_guard lock(settings_mu());
  return known_settings(stored_object());
}

SettingsUpdate update_settings(const Json& changes) {
  std::lock_guard lock(settings_mu());
  bool unusable = false;
  const Json before = stored_object(&unusable);
  Json stored = before;
  SettingsUpdate result;
  auto refuse = [&](std::string error) {
    result.error = std::move(error);
    result.settings = known_settings(before);
    return result;
  };
  if (!changes.is_object()) return refuse("settings must be an object");
  for (const auto& [key, value] : changes.items()) {
    const SettingSpec* spec = find_spec(key);
    if (!spec) return refuse("Unknown setting: " + key);
    if (value.is_null()) continue;
    if (auto problem = spec->problem(value); !problem.empty()) return refuse(problem);
  }
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null() || value == find_spec(key)->default_value()) {
      stored.erase(key);
    } else {
      stored[key] = value;
    }
  }
  std::error_code ec;
  fs::create_directories(settings_path().parent_path(), ec);
  // A file we could not read may hold choices someone wants back: it is set aside, not lost.
  if (unusable) {
    fs::path aside = settings_path();
    aside += ".bad-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
    fs::rename(settings_path(), aside, ec);
  }
  AtomicWriteOptions options;
  options.sync_folder = true;
  if (auto err = write_file_atomic(settings_path(), stored.dump(2) + "\n", options)) {
    app_log()->warn("Failed to write settings: {}", *err);
    return refuse("Failed to save settings: " + *err);
  }
  app_log()->info("Settings updated");
  result.settings = known_settings(stored);
  return result;
}

std::string codex_command_setting() {
  return current_settings()[std::string(kCodexCommandSetting)].get<std::string>();
}

}  // namespace pavora::engine
