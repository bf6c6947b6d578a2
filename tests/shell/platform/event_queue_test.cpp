#include "shell/platform/event_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace pavora::platform {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(std::to_string(i));
  return out;
}

TEST(EventQueue, TakesInPushOrderInBatchesAndWakesOnlyWhenEmpty) {
  int wakes = 0;
  EventQueue queue(1000, [&] { ++wakes; });
  for (const auto& item : numbered(0, 70)) queue.push(item);
  EXPECT_EQ(wakes, 1);

  auto first = queue.take(kEventsPerDispatch);
  auto second = queue.take(kEventsPerDispatch);
  auto rest = queue.take(kEventsPerDispatch);
  EXPECT_EQ(first, numbered(0, 32));
  EXPECT_EQ(second, numbered(32, 64));
  EXPECT_EQ(rest, numbered(64, 70));
  EXPECT_TRUE(queue.take(kEventsPerDispatch).empty());

  queue.push("again");
  EXPECT_EQ(wakes, 2);
}

TEST(EventQueue, FullQueueHoldsTheWaitingProducerButNotOtherEvents) {
  EventQueue queue(2, nullptr);
  ASSERT_TRUE(queue.push_or_wait("a"));
  ASSERT_TRUE(queue.push_or_wait("b"));

  auto blocked = std::async(std::launch::async, [&] { return queue.push_or_wait("c"); });
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);

  // Events emitted under the session-list lock go in at once, past the capacity.
  queue.push("sessions-updated");
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);

  EXPECT_EQ(queue.take(2), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(queue.take(10), (std::vector<std::string>{"sessions-updated", "c"}));
}

TEST(EventQueue, ManyWaitingProducersLoseNothingAndKeepTheirOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 5000;
  std::atomic<bool> pending{false};
  EventQueue queue(8, [&] { pending = true; });

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(queue.push_or_wait(std::to_string(p) + ":" + std::to_string(i)));
      }
    });
  }

  std::map<int, int> next;  // producer -> next expected sequence number
  int received = 0;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (received < kProducers * kEach && std::chrono::steady_clock::now() < deadline) {
    auto batch = queue.take(kEventsPerDispatch);
    if (batch.empty()) {
      std::this_thread::yield();
      continue;
    }
    EXPECT_LE(batch.size(), kEventsPerDispatch);
    for (const auto& item : batch) {
      auto colon = item.find(':');
      int p = std::stoi(item.substr(0, colon));
      int seq = std::stoi(item.substr(colon + 1));
      EXPECT_EQ(seq, next[p]) << "producer " << p;
      next[p] = seq + 1;
      ++received;
    }
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, kProducers * kEach);
  EXPECT_TRUE(pending.load());
}

TEST(EventQueue, CloseReleasesWaitingProducersAndDropsLaterEvents) {
  EventQueue queue(1, nullptr);
  ASSERT_TRUE(queue.push_or_wait("a"));
  auto blocked = std::async(std::launch::async, [&] { return queue.push_or_wait("b"); });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);

  queue.close();
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(blocked.get());
  queue.push("late");
  EXPECT_FALSE(queue.push_or_wait("late"));
  EXPECT_TRUE(queue.take(10).empty());
}

TEST(QueueAppHandle, EncodesEveryEventOntoTheQueue) {
  auto queue = std::make_shared<EventQueue>(4, nullptr);
  QueueAppHandle handle(queue);
  handle.emit("terminal-reset", Json{{"internalId", "local-1"}});
  handle.emit_terminal_data("local-1", "hi\n");
  EXPECT_EQ(queue->take(10), (std::vector<std::string>{
                                 R"(["terminal-reset",{"internalId":"local-1"}])",
                                 R"(["terminal-data",{"data":"hi\n","internalId":"local-1"}])",
                             }));
}

}  // namespace
}  // namespace pavora::platform
