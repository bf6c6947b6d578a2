/*
 * One mutex guards one shared logger slot, filled by the setter or, when empty, by the first
 * caller that asks.
 */
#include "engine/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>

namespace pavora::engine {
namespace {

std::mutex& log_mutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<spdlog::logger>& log_slot() {
  static std::shared_ptr<spdlog::logger> logger;
  return logger;
}

}  // namespace

std::shared_ptr<spdlog::logger> app_log() {
  std::lock_guard lock(log_mutex());
  auto& slot = log_slot();
  if (!slot) {
    slot = std::make_shared<spdlog::logger>(kLogTarget,
                                            std::make_shared<spdlog::sinks::stderr_sink_mt>());
    slot->set_level(spdlog::level::info);
  }
  // The returned copy shares ownership, so a caller's logger survives a later replacement.
  return slot;
}

void set_app_log(std::shared_ptr<spdlog::logger> logger) {
  std::lock_guard lock(log_mutex());
  // A null logger empties the slot.
  log_slot() = std::move(logger);
}

}  // namespace pavora::engine
