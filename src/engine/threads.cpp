#include "engine/threads.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include "engine/log.hpp"

namespace pavora::engine {
namespace {

void run_guarded(const std::string& what, const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    try {
      app_log()->error("{} thread failed: {}", what, e.what());
    } catch (...) {  // logging itself failed: nothing is left to tell
    }
  } catch (...) {
    try {
      app_log()->error("{} thread failed", what);
    } catch (...) {
    }
  }
}

}  // namespace

bool start_detached(std::string what, std::function<void()> body) noexcept {
  try {
    std::thread([what, body = std::move(body)] { run_guarded(what, body); }).detach();
    return true;
  } catch (const std::exception& e) {
    try {
      app_log()->warn("Failed to start {} thread: {}", what, e.what());
    } catch (...) {
    }
    return false;
  }
}

}  // namespace pavora::engine
