#pragma once

// Where the application keeps its files.

#include <filesystem>
#include <string_view>

namespace pavora::engine {

// Reverse-domain identifier the data and log folders are named after.
inline constexpr std::string_view kBundleId = "dev.pavora.app";

// $XDG_DATA_HOME/<bundle id> (default ~/.local/share/<bundle id>); "." when neither XDG_DATA_HOME
// nor HOME gives a folder.
std::filesystem::path app_data_dir();
// <app_data_dir>/logs: output logs and the shell log. Private to the user (see
// ensure_log_dir): agents print tokens and secrets into their terminals.
std::filesystem::path app_log_dir();
// $XDG_CACHE_HOME/<bundle id> (default ~/.cache/<bundle id>): what can be thrown away, such as
// the web view's cache. "." when neither XDG_CACHE_HOME nor HOME gives a folder.
std::filesystem::path app_cache_dir();

// Creates `dir` with its missing parents and gives it mode 0700, also when it was there before
// with wider permissions. False when it cannot be created or is not a folder of ours.
bool ensure_private_dir(const std::filesystem::path& dir);

}  // namespace pavora::engine
