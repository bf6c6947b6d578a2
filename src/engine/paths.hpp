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
// <app_data_dir>/logs: output logs and the shell log.
std::filesystem::path app_log_dir();

}  // namespace pavora::engine
