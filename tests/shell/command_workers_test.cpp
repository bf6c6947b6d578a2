// The pool that answers commands waiting on outside programs.

#include "shell/command_workers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace pavora::shell {
namespace {

using namespace std::chrono_literals;

// A gate the jobs wait at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int arrived = 0;
  void pass() {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  bool wait_arrivals(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return arrived >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(CommandWorkers, RunsEveryAcceptedJobInOrderAndRefusesPastItsBound) {
  CommandWorkers pool(1, 2);
  Gate gate;
  std::mutex mu;
  std::vector<int> ran;
  auto job = [&](int n) {
    return [&, n] {
      if (n == 0) gate.pass();
      std::lock_guard lock(mu);
      ran.push_back(n);
    };
  };
  ASSERT_TRUE(pool.submit(job(0)));
  ASSERT_TRUE(gate.wait_arrivals(1));  // the one thread is busy from here on
  EXPECT_TRUE(pool.submit(job(1)));
  EXPECT_TRUE(pool.submit(job(2)));
  EXPECT_FALSE(pool.submit(job(3)));  // two wait already
  EXPECT_FALSE(pool.wait_idle(50ms));
  gate.release();
  ASSERT_TRUE(pool.wait_idle(10s));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(pool.submit(job(4)));  // room again once drained
  ASSERT_TRUE(pool.wait_idle(10s));
  EXPECT_EQ(ran.back(), 4);
}

TEST(CommandWorkers, SlowJobsDoNotHoldTheOthersWhileThreadsAreFree) {
  CommandWorkers pool(2, 8);
  Gate gate;
  bool quick_done = false;
  std::mutex mu;
  ASSERT_TRUE(pool.submit([&] { gate.pass(); }));
  ASSERT_TRUE(gate.wait_arrivals(1));
  ASSERT_TRUE(pool.submit([&] {
    std::lock_guard lock(mu);
    quick_done = true;
  }));
  EXPECT_FALSE(pool.wait_idle(200ms));  // the slow one still runs
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(quick_done);
  }
  gate.release();
  EXPECT_TRUE(pool.wait_idle(10s));
}

}  // namespace
}  // namespace pavora::shell
