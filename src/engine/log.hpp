#pragma once

#include <spdlog/logger.h>

#include <memory>

namespace pavora::engine {

// The backend's application log, target "app_lib". The shell installs the configured logger at
// start-up; until then (and in tests that install nothing) a logger writing to standard error is
// used. Safe from any thread.
std::shared_ptr<spdlog::logger> app_log();
void set_app_log(std::shared_ptr<spdlog::logger> logger);

inline constexpr const char* kLogTarget = "app_lib";

}  // namespace pavora::engine
