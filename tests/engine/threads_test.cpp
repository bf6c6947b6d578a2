#include "engine/threads.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace pavora::engine {
namespace {

#if defined(__linux__)
struct Scheduling {
  int policy;
  int nice;
};

Scheduling scheduling_of_this_thread() {
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  EXPECT_EQ(errno, 0);
  return {::sched_getscheduler(0), nice};
}

// A bulk thread gives way to the threads that answer: lower in weight, and run after the thread
// that wakes it. The threads that answer keep what they had.
TEST(LowerThreadPriority, ChangesTheCallingThreadOnly) {
  const Scheduling before = scheduling_of_this_thread();
  Scheduling lowered{};
  std::thread bulk([&] {
    lower_thread_priority();
    lowered = scheduling_of_this_thread();
  });
  bulk.join();
  EXPECT_EQ(lowered.policy, SCHED_BATCH);
  EXPECT_GT(lowered.nice, before.nice);

  const Scheduling after = scheduling_of_this_thread();
  EXPECT_EQ(after.policy, before.policy);
  EXPECT_EQ(after.nice, before.nice);
  Scheduling sibling{};
  std::thread other([&] { sibling = scheduling_of_this_thread(); });
  other.join();
  EXPECT_EQ(sibling.policy, before.policy);
  EXPECT_EQ(sibling.nice, before.nice);
}
#endif

}  // namespace
}  // namespace pavora::engine
