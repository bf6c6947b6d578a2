#include "engine/threads.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

#include "engine/log.hpp"

namespace pavora::engine {
namespace {

// Nice steps below the process: enough that a waiting answer runs ahead of busy readers (about
// a third of their weight), not so many that a reader is left waiting while the others print.
constexpr int kBulkNiceSteps = 5;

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

void lower_thread_priority() noexcept {
#if defined(__linux__)
  // On Linux the nice value is the thread's own, named by its thread id. Elsewhere it belongs to
  // the whole process, so lowering it would slow every thread: those systems keep the default.
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, self);
  if (nice == -1 && errno != 0) return;
  auto note = [](const char* what) noexcept {
    try {
      app_log()->debug("could not {} of a bulk thread: errno {}", what, errno);
    } catch (...) {
    }
  };
  // Batch work is never run ahead of the thread that woke it. The window's thread makes room
  // for waiting readers many times a second during a flood; a reader woken that way would
  // otherwise often take its core at once, and leave the window's next answer waiting.
  const sched_param batch{};
  if (::sched_setscheduler(0, SCHED_BATCH, &batch) != 0) note("set the batch policy");
  if (::setpriority(PRIO_PROCESS, self, std::min(nice + kBulkNiceSteps, 19)) != 0) {
    note("lower the priority");
  }
#endif
}

}  // namespace pavora::engine
