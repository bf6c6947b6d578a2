// Output of terminals the page does not show: parked, joined and released on the clock, without
// changing any order the page relies on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "shell/platform/event_queue.hpp"
#include "shell/platform/queue_drain.hpp"
#include "shell/platform/script_json.hpp"

namespace pavora::platform {
namespace {

using namespace std::chrono_literals;
using Clock = EventQueue::Clock;

// A queue on a clock the test moves: 100 ms interval, parked output bounded at 8 escaped bytes,
// joined events at 16.
struct PacedQueue {
  Clock::time_point now{};
  EventQueue queue{100, nullptr, 1 << 20, 16,
                   EventQueue::Pacing{100ms, 8, 0, [this] { return now; }}};

  // What the page has got, answers included (they note themselves as they are delivered).
  std::vector<std::string> seen;

  // Releases what is due and hands everything over; returns what the page got.
  std::vector<std::string> delivered() {
    queue.release_background(now);
    drain_like_the_pump(queue, seen);
    return std::exchange(seen, {});
  }

  // With "a" shown, fills "b"'s parked output to its bound; b's reader then pushes "9", which
  // waits.
  std::future<bool> parked_reader_waiting() {
    queue.show_terminal("a");
    EXPECT_TRUE(queue.push_terminal_data_or_wait("b", "12345678"));
    return std::async(std::launch::async,
                      [this] { return queue.push_terminal_data_or_wait("b", "9"); });
  }
};

TEST(BackgroundOutput, IsParkedJoinedAndReleasedInOrderWithoutOvertakingWhatItMust) {
  // One step: show a terminal, push output, push an event, answer, or let time pass and look.
  struct Step {
    enum Kind { show, out, event, reset, answer, wait } kind;
    std::string id;    // terminal, or what an answer covers
    std::string text;  // output, event text or answer name
    std::chrono::milliseconds by{};
    std::vector<std::string> seen{};  // for wait: what the page has got by then
  };
  auto show = [](std::string id) { return Step{Step::show, std::move(id), {}}; };
  auto out = [](std::string id, std::string text) {
    return Step{Step::out, std::move(id), std::move(text)};
  };
  auto event = [](std::string text) { return Step{Step::event, {}, std::move(text)}; };
  auto reset = [](std::string id) { return Step{Step::reset, std::move(id), {}}; };
  auto answer = [](std::string name, std::string covers = {}) {
    return Step{Step::answer, std::move(covers), std::move(name)};
  };
  auto wait = [](std::chrono::milliseconds by, std::vector<std::string> seen) {
    return Step{Step::wait, {}, {}, by, std::move(seen)};
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::string su = "sessions-updated";
  const std::vector<Case> cases = {
      {"until the page says what it shows, nothing waits",
       {out("a", "1"), out("b", "2"), wait(0ms, {data_event("a", "1"), data_event("b", "2")})}},
      {"a background terminal's output is joined and waits its interval",
       {show("a"), out("b", "1"), out("b", "2"), out("a", "x"), wait(0ms, {data_event("a", "x")}),
        wait(99ms, {}), out("b", "3"), wait(1ms, {data_event("b", "123")}), out("b", "4"),
        wait(50ms, {}), wait(50ms, {data_event("b", "4")})}},
      {"other events are not held up by parked output",
       {show("a"), out("b", "1"), event(su), answer("load"), wait(0ms, {su, "answer load"}),
        wait(100ms, {data_event("b", "1")})}},
      {"a reset goes behind the parked output of its terminal only",
       {show("a"), out("b", "old"), out("c", "3"), reset("b"), out("b", "new"),
        wait(0ms, {data_event("b", "old"), reset_event("b")}),
        wait(100ms, {data_event("c", "3"), data_event("b", "new")})}},
      {"an answer covering a terminal goes behind its parked output",
       {show("a"), out("b", "1"), out("c", "2"), answer("log of b", "b"),
        wait(0ms, {data_event("b", "1"), "answer log of b"}), wait(100ms, {data_event("c", "2")})}},
      {"an answer covering every terminal goes behind all parked output",
       {show("a"), out("b", "1"), out("c", "2"), answer("stop all", "*"),
        wait(0ms, {data_event("b", "1"), data_event("c", "2"), "answer stop all"})}},
      {"showing a terminal hands over its parked output at once, ahead of its later output",
       {show("a"), out("b", "1"), out("c", "2"), show("b"), out("b", "3"),
        wait(0ms, {data_event("b", "13")}), wait(100ms, {data_event("c", "2")})}},
      {"a terminal no longer shown is parked from then on, behind what it queued before",
       {show("a"), out("a", "1"), show("b"), out("a", "2"), wait(0ms, {data_event("a", "1")}),
        wait(100ms, {data_event("a", "2")})}},
      {"with none shown every terminal waits",
       {show(""), out("a", "1"), wait(0ms, {}), wait(100ms, {data_event("a", "1")})}},
  };
  for (const auto& c : cases) {
    PacedQueue paced;
    for (const auto& step : c.steps) {
      switch (step.kind) {
        case Step::show:
          paced.queue.show_terminal(step.id);
          break;
        case Step::out:
          ASSERT_TRUE(paced.queue.push_terminal_data_or_wait(step.id, step.text)) << c.name;
          break;
        case Step::event:
          paced.queue.push(step.text);
          break;
        case Step::reset:
          paced.queue.push_after_output_of(reset_event(step.id), step.id);
          break;
        case Step::answer:
          paced.queue.push_answer(
              [&paced, name = step.text] { paced.seen.push_back("answer " + name); }, step.id);
          break;
        case Step::wait:
          paced.now += step.by;
          EXPECT_EQ(paced.delivered(), step.seen) << c.name << ", +" << step.by.count() << " ms";
          break;
      }
    }
  }
}

TEST(BackgroundOutput, ShownOutputPassesReleasedOutputOfOthersButKeepsItsOwnOrder) {
  PacedQueue paced;
  paced.queue.show_terminal("a");
  ASSERT_TRUE(paced.queue.push_terminal_data_or_wait("b", "1"));
  paced.now += 100ms;
  ASSERT_EQ(paced.queue.release_background(paced.now), 1u);
  ASSERT_TRUE(paced.queue.push_terminal_data_or_wait("a", "x"));
  ASSERT_TRUE(paced.queue.push_terminal_data_or_wait("a", "y"));
  EXPECT_EQ(paced.queue.take(10),
            (std::vector<std::string>{data_event("a", "xy"), data_event("b", "1")}));
}

TEST(BackgroundOutput, ReleaseTimeFollowsTheOldestParkedOutputAndTheQueuesRoom) {
  Clock::time_point now{};
  // Room for two events in the queue.
  EventQueue queue(2, nullptr, 1 << 20, 16, EventQueue::Pacing{100ms, 8, 0, [&] { return now; }});
  EXPECT_FALSE(queue.next_release());
  queue.show_terminal("a");
  ASSERT_TRUE(queue.push_terminal_data_or_wait("b", "1"));
  now += 30ms;
  ASSERT_TRUE(queue.push_terminal_data_or_wait("c", "2"));
  ASSERT_TRUE(queue.next_release());
  EXPECT_EQ(*queue.next_release(), Clock::time_point{} + 100ms);
  queue.push("x");
  queue.push("y");
  // A full queue: nothing to release until the page takes something.
  EXPECT_FALSE(queue.next_release());
  now += 200ms;
  EXPECT_EQ(queue.release_background(now), 0u);
  EXPECT_EQ(queue.take(1), std::vector<std::string>{"x"});
  EXPECT_EQ(queue.release_background(now), 1u);
  EXPECT_EQ(queue.take(10), (std::vector<std::string>{"y", data_event("b", "1")}));
  EXPECT_EQ(*queue.next_release(), Clock::time_point{} + 130ms);
}

TEST(BackgroundOutput, AllBackgroundTerminalsShareOneByteBudgetAndTakeTurns) {
  Clock::time_point now{};
  // 100 escaped bytes a second, a burst of 64; each event below is 50 bytes in all.
  EventQueue queue(100, nullptr, 1 << 20, 64,
                   EventQueue::Pacing{10ms, 64, 100, [&] { return now; }});
  queue.show_terminal("a");
  for (const char* id : {"b", "c", "d"}) ASSERT_TRUE(queue.push_terminal_data_or_wait(id, "1234"));
  const auto size = data_event("b", "1234").size();
  ASSERT_EQ(size, 50u);
  now += 10ms;
  // The burst covers one; the second overdraws it and waits until the debt is paid.
  EXPECT_EQ(queue.release_background(now), 2u);
  auto debt_paid = now + std::chrono::milliseconds((2 * 50 - 64) * 10);
  ASSERT_TRUE(queue.next_release());
  EXPECT_GT(*queue.next_release(), debt_paid - 1ms);
  EXPECT_LT(*queue.next_release(), debt_paid + 1ms);
  ASSERT_TRUE(queue.push_terminal_data_or_wait("b", "5678"));
  EXPECT_EQ(queue.release_background(debt_paid - 5ms), 0u);
  EXPECT_EQ(queue.release_background(debt_paid + 1ms), 1u);
  // d, which waited longest, before b's newer output.
  EXPECT_EQ(queue.take(10),
            (std::vector<std::string>{data_event("b", "1234"), data_event("c", "1234"),
                                      data_event("d", "1234")}));
  now = debt_paid + 1s;
  EXPECT_EQ(queue.release_background(now), 1u);
  EXPECT_EQ(queue.take(10), std::vector<std::string>{data_event("b", "5678")});
}

TEST(BackgroundOutput, AFullParkedTerminalWaitsForItsReleaseNotForThePage) {
  PacedQueue paced;
  auto blocked = paced.parked_reader_waiting();
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
  // Another terminal is not held up by it, nor is the shown one.
  ASSERT_TRUE(paced.queue.push_terminal_data_or_wait("c", "x"));
  ASSERT_TRUE(paced.queue.push_terminal_data_or_wait("a", "y"));
  paced.now += 100ms;
  EXPECT_EQ(paced.queue.release_background(paced.now), 2u);
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(paced.queue.take(10),
            (std::vector<std::string>{data_event("a", "y"), data_event("b", "12345678"),
                                      data_event("c", "x")}));
  paced.now += 100ms;
  EXPECT_EQ(paced.queue.release_background(paced.now), 1u);
  EXPECT_EQ(paced.queue.take(10), std::vector<std::string>{data_event("b", "9")});
  // Showing it lets a waiting reader on at once, behind what was parked.
  ASSERT_TRUE(paced.queue.push_terminal_data_or_wait("b", "87654321"));
  auto second = std::async(std::launch::async,
                           [&] { return paced.queue.push_terminal_data_or_wait("b", "0"); });
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  paced.queue.show_terminal("b");
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_EQ(paced.queue.take(10), std::vector<std::string>{data_event("b", "876543210")});
}

// A parked terminal's reader that waits for room holds output already in its log: a log read
// of that terminal takes it along, ahead of the answer.
TEST(BackgroundOutput, ALogReadTakesTheOutputItsWaitingReaderHolds) {
  PacedQueue paced;
  auto blocked = paced.parked_reader_waiting();
  ASSERT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
  paced.queue.push_answer([&paced] { paced.seen.push_back("answer log of b"); }, "b");
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(paced.delivered(),
            (std::vector<std::string>{data_event("b", "123456789"), "answer log of b"}));
}

TEST(BackgroundOutput, CloseReleasesAParkedReaderAndDropsParkedOutput) {
  PacedQueue paced;
  auto blocked = paced.parked_reader_waiting();
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  paced.queue.close();
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(blocked.get());
  paced.now += 1s;
  EXPECT_EQ(paced.queue.release_background(paced.now), 0u);
  EXPECT_FALSE(paced.queue.next_release());
}

}  // namespace
}  // namespace pavora::platform
