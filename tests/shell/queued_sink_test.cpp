/*
 * Checks that a queued log sink hands lines to its target in order, and that a stalled target
 * costs lines rather than blocking the logger. The logger writes to the queued sink, which passes
 * each line to a target whose gate the test can shut. Since delivery happens apart from the
 * logging call, the tests drain the queue before they read what the target recorded.
 */
#include "shell/queued_sink.hpp"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "shell/logging.hpp"

namespace pavora::shell {
namespace {

using namespace std::chrono_literals;

// A console that takes lines only while its gate is open, as a pipe does whose reader stopped.
class GatedTarget final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void close_gate() {
    std::lock_guard lock(gate_mu_);
    open_ = false;
  }
  void open_gate() {
    {
      std::lock_guard lock(gate_mu_);
      open_ = true;
    }
    gate_.notify_all();
  }
  // Until a write is waiting at the closed gate.
  void wait_for_a_waiting_write() {
    std::unique_lock lock(gate_mu_);
    gate_.wait(lock, [&] { return waiting_; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(gate_mu_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t text;
    formatter_->format(msg, text);
    std::unique_lock lock(gate_mu_);
    // With the gate open, the wait below returns without releasing the lock, so no other thread
    // sees this flag set; a closed gate releases the lock and lets the test see it.
    waiting_ = true;
    gate_.notify_all();
    gate_.wait(lock, [&] { return open_; });
    waiting_ = false;
    lines_.emplace_back(text.data(), text.size() - 1);  // without the line end
  }
  void flush_() override {}

 private:
  // Separate from the base sink's own mutex, which stays held during a blocked write; sharing that
  // one would leave open_gate() unable to end the stall.
  std::mutex gate_mu_;
  std::condition_variable gate_;
  bool open_ = true;
  bool waiting_ = false;
  std::vector<std::string> lines_;
};

struct Console {
  explicit Console(std::size_t capacity)
      : target(std::make_shared<GatedTarget>()),
        queued(std::make_shared<QueuedSink>(target, capacity)),
        logger("app_lib", queued) {
    queued->set_pattern("%v");
    logger.set_level(spdlog::level::trace);
    logger.flush_on(spdlog::level::trace);
  }
  // Declaration order matters: the queued sink is built from the target, and the logger from the
  // queued sink.
  std::shared_ptr<GatedTarget> target;
  std::shared_ptr<QueuedSink> queued;
  spdlog::logger logger;
};

TEST(QueuedSink, LinesReachTheTargetInOrderAndFormatted) {
  Console console(QueuedSink::kDefaultCapacity);
  apply_log_format(*console.queued);
  for (int i = 0; i < 500; ++i) console.logger.debug("line {}", i);
  ASSERT_TRUE(console.queued->drain(10s));
  auto lines = console.target->lines();
  ASSERT_EQ(lines.size(), 500U);
  for (int i = 0; i < 500; ++i) {
    EXPECT_TRUE(lines[i].ends_with("][app_lib][DEBUG] line " + std::to_string(i))) << lines[i];
  }
}

// The test itself would hang if a line waited for the stalled console.
TEST(QueuedSink, AStalledConsoleNeverHoldsTheLoggerAndTheLinesItMissedAreCounted) {
  Console console(3);
  console.target->close_gate();
  console.logger.info("0");
  console.target->wait_for_a_waiting_write();
  for (int i = 1; i < 10; ++i) console.logger.info("{}", i);
  EXPECT_FALSE(console.queued->drain(50ms));

  console.target->open_gate();
  ASSERT_TRUE(console.queued->drain(10s));
  console.logger.info("after");
  ASSERT_TRUE(console.queued->drain(10s));
  EXPECT_EQ(console.target->lines(),
            (std::vector<std::string>{"0", "1", "2", "3",
                                      "6 log lines were dropped: nothing took them while they came",
                                      "after"}));
}

}  // namespace
}  // namespace pavora::shell
