/*
 * Checks the order, joining and back-pressure of a queue that carries encoded events from producer
 * threads to one consumer. Plain pushes enter at once, while the waiting pushes block when the
 * queue is full by count or bytes; take then hands items over in batches. Terminal output may be
 * merged into the newest queued item, and answers are callbacks that find their own place among
 * the events. Tests of blocking run the producer through std::async, see it time out, and only
 * then take, answer or close to let it on. The last test covers the handle that encodes events
 * onto the queue.
 */
#include "shell/platform/event_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform/queue_drain.hpp"
#include "shell/platform/script_json.hpp"

namespace pavora::platform {
namespace {

using namespace std::chrono_literals;

// The range is half open: numbered(32, 64) gives "32" to "63", so neighbouring ranges meet without
// overlap.
std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(std::to_string(i));
  return out;
}

TEST(EventQueue, TakesInPushOrderInBatchesAndWakesOnlyWhenEmpty) {
  int wakes = 0;
  EventQueue queue(1000, [&] { ++wakes; });
  for (const auto& item : numbered(0, 70)) queue.push(item);
  // Only the first of the 70 pushes found the queue empty; the other 69 rely on the wake already
  // given.
  EXPECT_EQ(wakes, 1);

  auto first = queue.take(kEventsPerDispatch);
  auto second = queue.take(kEventsPerDispatch);
  auto rest = queue.take(kEventsPerDispatch);
  // 70 items split as 32, 32 and 6, so these ranges also fix kEventsPerDispatch at 32.
  EXPECT_EQ(first, numbered(0, 32));
  EXPECT_EQ(second, numbered(32, 64));
  EXPECT_EQ(rest, numbered(64, 70));
  EXPECT_TRUE(queue.take(kEventsPerDispatch).empty());

  // The takes above emptied the queue, so this push must wake the consumer again or the item would
  // sit unnoticed.
  queue.push("again");
  EXPECT_EQ(wakes, 2);
}

TEST(EventQueue, BatchesStopOnceTheyHoldTheByteLimitButAlwaysTakeOne) {
  EventQueue queue(1000, nullptr);
  // The lengths are 4, 4, 2, 10 and 1 bytes. With a limit of 6, "aaaa" leaves the batch short at
  // 4, so "bbbb" is taken too and ends it at 8.
  for (const auto* item : {"aaaa", "bbbb", "cc", "dddddddddd", "e"}) queue.push(item);

  // The item that reaches the limit is the batch's last; one larger than the limit goes alone.
  EXPECT_EQ(queue.take(32, 6), (std::vector<std::string>{"aaaa", "bbbb"}));
  // "cc" brings the batch to 2, still under 6, so the 10-byte item joins it for 12. The limit is
  // compared with what the batch already holds, not with what the next item would make it.
  EXPECT_EQ(queue.take(32, 6), (std::vector<std::string>{"cc", "dddddddddd"}));
  // A limit of 0 is met before anything is taken, yet one item must come out, or the consumer
  // could never get past it.
  EXPECT_EQ(queue.take(32, 0), (std::vector<std::string>{"e"}));
  EXPECT_EQ(queue.size(), 0u);
}

TEST(EventQueue, FullQueueHoldsTheWaitingProducerButNotOtherEvents) {
  EventQueue queue(2, nullptr);
  ASSERT_TRUE(queue.push_or_wait("a"));
  ASSERT_TRUE(queue.push_or_wait("b"));

  // The future is declared after the queue and so destroyed first; its destructor waits for the
  // thread, which keeps the queue alive for as long as the call uses it.
  auto blocked = std::async(std::launch::async, [&] { return queue.push_or_wait("c"); });
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);

  // Events emitted under the session-list lock go in at once, past the capacity.
  queue.push("sessions-updated");
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);

  // Taking two of the three leaves one, below the capacity of 2, and that lets the producer in.
  EXPECT_EQ(queue.take(2), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(blocked.get());
  // "c" was offered before "sessions-updated" but comes out after it: a waiting item gets its
  // place when it enters, not when its push was called.
  EXPECT_EQ(queue.take(10), (std::vector<std::string>{"sessions-updated", "c"}));
}

TEST(EventQueue, ManyWaitingProducersLoseNothingAndKeepTheirOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 5000;
  // Atomic because the wake callback can run on a producer's thread while the main thread goes on.
  std::atomic<bool> pending{false};
  // A capacity of 8 against 20000 events keeps the producers running into the full queue, so
  // waiting and waking happen many times over.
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
    // The consumer polls instead of acting on the wake, so the loop's end depends only on the
    // count and the deadline.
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
      // Items read "producer:sequence", such as "2:17". Equality here catches a lost, repeated or
      // swapped item; order between different producers is left open. A new map entry starts at 0,
      // the first sequence number.
      EXPECT_EQ(seq, next[p]) << "producer " << p;
      // Continuing from the number actually seen makes one gap fail once rather than at every
      // later item.
      next[p] = seq + 1;
      ++received;
    }
  }
  for (auto& t : producers) t.join();
  // The loop may also end at its deadline, so the total still has to be checked.
  EXPECT_EQ(received, kProducers * kEach);
  // How often the queue ran empty depends on timing, so only one wake at least can be expected.
  EXPECT_TRUE(pending.load());
}

TEST(EventQueue, CloseReleasesWaitingProducersAndDropsLaterEvents) {
  EventQueue queue(1, nullptr);
  ASSERT_TRUE(queue.push_or_wait("a"));
  auto blocked = std::async(std::launch::async, [&] { return queue.push_or_wait("b"); });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);

  queue.close();
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  // False tells the producer that its event was not queued, which sets closing apart from room
  // becoming free.
  EXPECT_FALSE(blocked.get());
  queue.push("late");
  EXPECT_FALSE(queue.push_or_wait("late"));
  // "a" was queued before the close and is gone as well, not just the late events.
  EXPECT_TRUE(queue.take(10).empty());
}

// One step of a producer: terminal output of `id`, or (empty id) another event.
struct Push {
  std::string id;
  // Raw terminal text when id is set, otherwise a complete event that is queued as it stands.
  std::string text;
};

Push out(std::string id, std::string text) {
  return {std::move(id), std::move(text)};
}
// Resets built this way go through the plain push, so the queue gets them without a terminal id.
Push other(std::string event) {
  return {"", std::move(event)};
}

TEST(EventQueue, JoinsAdjacentOutputOfOneTerminalOnly) {
  struct Case {
    const char* name;
    std::vector<Push> pushes;
    std::vector<std::string> taken;
  };
  const std::string big(10, 'x');  // the bound below is 16 escaped bytes
  // In the bound case 10 + 6 bytes fill the 16 exactly, so "7" opens a new event; the 20 y's
  // exceed the bound alone and take neither neighbour. In the escaped case the chunks are 3 raw
  // bytes together but 12 + 6 = 18 escaped, so they stay apart.
  const std::vector<Case> cases = {
      {"one terminal's chunks become one event, escapes intact",
       {out("a", "ab\"c\n"), out("a", "\\d\xE2\x80\xA8"), out("a", "é\x1b[0m")},
       {data_event("a", "ab\"c\n\\d\xE2\x80\xA8"), data_event("a", "é\x1b[0m")}},
      {"interleaved terminals keep their order",
       {out("a", "1"), out("b", "2"), out("a", "3"), out("a", "4"), out("b", "5")},
       {data_event("a", "1"), data_event("b", "2"), data_event("a", "34"), data_event("b", "5")}},
      {"never across a reset of the same terminal",
       {out("a", "before"), other(reset_event("a")), out("a", "after")},
       {data_event("a", "before"), reset_event("a"), data_event("a", "after")}},
      {"never across any other event, which keeps its place",
       {out("a", "1"), out("a", "2"), other("sessions-updated"), out("a", "3")},
       {data_event("a", "12"), "sessions-updated", data_event("a", "3")}},
      {"stops at the bound; a larger chunk goes alone",
       {out("a", big), out("a", "123456"), out("a", "7"), out("a", std::string(20, 'y')),
        out("a", "z")},
       {data_event("a", big + "123456"), data_event("a", "7"),
        data_event("a", std::string(20, 'y')), data_event("a", "z")}},
      {"the bound counts escaped bytes",
       {out("a", "\x01\x02"), out("a", "\x03")},  // 6 escaped bytes each
       {data_event("a", "\x01\x02"), data_event("a", "\x03")}},
      {"ids that share a prefix are different terminals",
       {out("task-1", "a"), out("task-10", "b")},
       {data_event("task-1", "a"), data_event("task-10", "b")}},
  };
  for (const auto& c : cases) {
    // A count of 100 and a budget of 1 << 20 bytes are far above what a case pushes. Nothing is
    // taken until all pushes are done, so a push that had to wait would never return.
    EventQueue queue(100, nullptr, 1 << 20, 16);
    for (const auto& p : c.pushes) {
      if (p.id.empty()) {
        queue.push(p.text);
      } else {
        ASSERT_TRUE(queue.push_terminal_data_or_wait(p.id, p.text)) << c.name;
      }
    }
    EXPECT_EQ(queue.take(100), c.taken) << c.name;
  }
}

TEST(EventQueue, AnswersPassQueuedOutputButNothingTheyDependOn) {
  // One step: output (id set), another event (text only) or an answer (answer set).
  struct Step {
    Push push;
    // Non-null marks the step as an answer; push is then ignored.
    const char* answer = nullptr;
    // Terminals whose output the answer must stay behind: empty for none, an id for one, "*" for
    // all.
    std::string covers;
  };
  auto step = [](Push push) { return Step{std::move(push), nullptr, {}}; };
  auto answer = [](const char* name, std::string covers = {}) {
    return Step{{}, name, std::move(covers)};
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> seen;
  };
  const std::string su = "sessions-updated";
  // An answer lands right behind the last queued item it depends on: another event, an earlier
  // answer or output it covers. For "log of b" that is b's "2", so a's "1" also stays ahead though
  // it is not covered. A covering answer then stands between old and new output and stops them
  // joining, while a passing one leaves "1" as the newest output and "2" still joins it.
  const std::vector<Case> cases = {
      {"passes every terminal's queued output, which keeps its order",
       {step(out("a", "1")), step(out("b", "2")), step(out("a", "3")), answer("load")},
       {"answer load", data_event("a", "1"), data_event("b", "2"), data_event("a", "3")}},
      {"stays behind an event sent before it, passes the output after that",
       {step(out("a", "1")), step(other(su)), step(out("a", "2")), answer("rename")},
       {data_event("a", "1"), su, "answer rename", data_event("a", "2")}},
      {"stays behind a reset, and so behind the output before it",
       {step(out("a", "old")), step(other(reset_event("a"))), step(out("a", "new")),
        answer("restart")},
       {data_event("a", "old"), reset_event("a"), "answer restart", data_event("a", "new")}},
      {"a log read stays behind its terminal's output, passes the others'",
       {step(out("a", "1")), step(out("b", "2")), step(out("c", "3")), answer("log of b", "b")},
       {data_event("a", "1"), data_event("b", "2"), "answer log of b", data_event("c", "3")}},
      {"covering every terminal passes nothing",
       {step(out("a", "1")), step(out("b", "2")), answer("stop all", "*")},
       {data_event("a", "1"), data_event("b", "2"), "answer stop all"}},
      {"answers keep their order among themselves",
       {step(out("a", "1")), answer("first"), step(out("b", "2")), answer("second")},
       {"answer first", "answer second", data_event("a", "1"), data_event("b", "2")}},
      {"output after a covering answer is not joined ahead of it",
       {step(out("a", "1")), answer("log of a", "a"), step(out("a", "2"))},
       {data_event("a", "1"), "answer log of a", data_event("a", "2")}},
      {"output after a passing answer joins as usual",
       {step(out("a", "1")), answer("load"), step(out("a", "2"))},
       {"answer load", data_event("a", "12")}},
  };
  for (const auto& c : cases) {
    EventQueue queue(100, nullptr, 1 << 20, 16);
    std::vector<std::string> seen;
    for (const auto& step : c.steps) {
      if (step.answer) {
        // The name is copied into the callback, which runs only during the drain, after this loop;
        // seen is held by reference and must outlive the queue's use of it.
        queue.push_answer(
            [&seen, name = std::string(step.answer)] { seen.push_back("answer " + name); },
            step.covers);
      } else if (step.push.id.empty()) {
        queue.push(step.push.text);
      } else {
        ASSERT_TRUE(queue.push_terminal_data_or_wait(step.push.id, step.push.text)) << c.name;
      }
    }
    EXPECT_TRUE(queue.answer_waiting()) << c.name;
    // Answers append themselves to `seen` as they are delivered, between the events.
    drain_like_the_pump(queue, seen);
    EXPECT_EQ(seen, c.seen) << c.name;
    EXPECT_FALSE(queue.answer_waiting()) << c.name;
  }
}

TEST(EventQueue, TakenOutputIsNeverJoinedAgain) {
  int wakes = 0;
  EventQueue queue(100, [&] { ++wakes; });
  ASSERT_TRUE(queue.push_terminal_data_or_wait("a", "1"));
  ASSERT_TRUE(queue.push_terminal_data_or_wait("a", "2"));
  // The second push joined the first item, so the queue did not become non-empty again.
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(queue.take(1), std::vector<std::string>{data_event("a", "12")});
  // The item holding "12" has left the queue, so this text needs an event of its own or it would
  // not reach the consumer.
  ASSERT_TRUE(queue.push_terminal_data_or_wait("a", "3"));
  EXPECT_EQ(wakes, 2);  // landed in an empty queue again
  EXPECT_EQ(queue.take(1), std::vector<std::string>{data_event("a", "3")});
}

TEST(EventQueue, OutputJoinsIntoAFullQueueButWaitsOnItsByteBudget) {
  // Full by count: output that joins the newest item needs no new slot.
  EventQueue full(1, nullptr, 1 << 20, 64);
  ASSERT_TRUE(full.push_terminal_data_or_wait("a", "1"));
  ASSERT_TRUE(full.push_terminal_data_or_wait("a", "2"));
  auto other_id =
      std::async(std::launch::async, [&] { return full.push_terminal_data_or_wait("b", "x"); });
  // Output of another terminal cannot join a's item and needs a slot, which the capacity of 1 does
  // not have.
  EXPECT_EQ(other_id.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(full.take(1), std::vector<std::string>{data_event("a", "12")});
  ASSERT_EQ(other_id.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(other_id.get());

  // Over the byte budget: even joinable output waits until the page has taken some.
  const std::size_t budget = data_event("a", std::string(40, 'x')).size();
  // The budget is exactly the encoded size of the first event, so one push uses it up. The large
  // join bound leaves the budget as the only reason for "y" to wait.
  EventQueue heavy(100, nullptr, budget, 1 << 20);
  ASSERT_TRUE(heavy.push_terminal_data_or_wait("a", std::string(40, 'x')));
  auto waiting =
      std::async(std::launch::async, [&] { return heavy.push_terminal_data_or_wait("a", "y"); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(heavy.take(1).size(), 1u);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(heavy.take(1), std::vector<std::string>{data_event("a", "y")});

  heavy.close();
  EXPECT_FALSE(heavy.push_terminal_data_or_wait("a", "late"));
}

// A reader that waits for room holds output that is in its terminal's log already: a log read
// answered meanwhile must come after it, or the page shows those lines twice.
TEST(EventQueue, OutputWaitingForRoomIsAheadOfALogReadOfItsTerminal) {
  const std::string first(40, 'x');
  EventQueue queue(100, nullptr, data_event("a", first).size(), 1 << 20);
  ASSERT_TRUE(queue.push_terminal_data_or_wait("a", first));
  auto waiting = std::async(std::launch::async,
                            [&] { return queue.push_terminal_data_or_wait("a", " in the log"); });
  // The answer may be pushed only once the reader is really waiting; otherwise the test would not
  // reach the case it is for.
  ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  std::vector<std::string> seen;
  queue.push_answer([&seen] { seen.push_back("answer log of a"); }, "a");
  drain_like_the_pump(queue, seen);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  // The held text is joined to the event still in the queue, so it got in past the used-up byte
  // budget before anything was taken.
  EXPECT_EQ(seen,
            (std::vector<std::string>{data_event("a", first + " in the log"), "answer log of a"}));
}

// The window hands an answer over at once when nothing it covers is queued: output a waiting
// reader holds counts as queued.
TEST(EventQueue, AnAnswerCoveringAWaitingReadersOutputDoesNotGoFirst) {
  const std::string first(40, 'x');
  EventQueue queue(100, nullptr, data_event("b", first).size(), 1 << 20);
  ASSERT_TRUE(queue.push_terminal_data_or_wait("b", first));
  auto waiting =
      std::async(std::launch::async, [&] { return queue.push_terminal_data_or_wait("a", "held"); });
  ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  // Nothing of "a" is in the queue itself; only the text its blocked reader holds makes this
  // false.
  EXPECT_FALSE(queue.answer_goes_first("a"));
  EXPECT_FALSE(queue.answer_goes_first("*"));  // every terminal
  // Queued output of b and held output of a do not matter to an answer that covers only c.
  EXPECT_TRUE(queue.answer_goes_first("c"));
  // Taking b's event frees the budget, which the reader of "a" needs to return.
  EXPECT_EQ(queue.take(1), std::vector<std::string>{data_event("b", first)});
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

TEST(EventQueue, ConcurrentOutputKeepsEveryTerminalsBytesInOrder) {
  constexpr int kTerminals = 3;
  constexpr int kChunks = 3000;
  // Small limits on purpose: 4 items, 4096 bytes and joins up to 256 bytes make waiting and
  // joining occur together.
  EventQueue queue(4, nullptr, 4096, 256);
  // Each chunk names its terminal and index, as in "1.42\n", so text that is lost, swapped or
  // given to the wrong terminal changes the result.
  auto chunk = [](int t, int i) { return std::to_string(t) + "." + std::to_string(i) + "\n"; };

  std::vector<std::thread> readers;
  for (int t = 0; t < kTerminals; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < kChunks; ++i) {
        ASSERT_TRUE(queue.push_terminal_data_or_wait("t" + std::to_string(t), chunk(t, i)));
        // Resets follow chunks 0, 500 and so on to 2500. The last comes before the terminal's
        // final chunks, so once all bytes have arrived every reset has been taken too.
        if (i % 500 == 0) queue.push(reset_event("t" + std::to_string(t)));
      }
    });
  }

  std::map<std::string, std::string> got;
  std::map<std::string, int> resets;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // Compares only the number of bytes, which is enough to end the loop; content is checked after
  // it.
  auto done = [&] {
    std::size_t bytes = 0;
    for (auto& [id, text] : got) bytes += text.size();
    std::size_t want = 0;
    for (int t = 0; t < kTerminals; ++t)
      for (int i = 0; i < kChunks; ++i) want += chunk(t, i).size();
    return bytes == want;
  };
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    auto batch = queue.take(kEventsPerDispatch);
    if (batch.empty()) {
      std::this_thread::yield();
      continue;
    }
    for (const auto& item : batch) {
      auto event = Json::parse(item);
      auto id = event[1]["internalId"].get<std::string>();
      if (event[0] == "terminal-reset") {
        // A reset is pushed after the chunks before it, so it follows exactly those.
        int expected_chunks = resets[id]++ * 500 + 1;
        // The third reset of "t2" finds a count of 2 and expects 2 * 500 + 1 = 1001 chunks, 0 to
        // 1000. Reading one digit of the id holds while kTerminals is at most 10.
        int t = id[1] - '0';
        std::string before;
        for (int i = 0; i < expected_chunks; ++i) before += chunk(t, i);
        EXPECT_EQ(got[id], before) << id;
        continue;
      }
      got[id] += event[1]["data"].get<std::string>();
      // The bound counts escaped bytes and decoded text is no longer than that; a single chunk is
      // at most 7 bytes, so none exceeds the bound by itself.
      EXPECT_LE(event[1]["data"].get<std::string>().size(), 256u);
    }
  }
  for (auto& r : readers) r.join();
  for (int t = 0; t < kTerminals; ++t) {
    std::string want;
    for (int i = 0; i < kChunks; ++i) want += chunk(t, i);
    // Comparing the whole text finds a swap that leaves the byte count unchanged.
    EXPECT_EQ(got["t" + std::to_string(t)], want) << t;
  }
}

TEST(QueueAppHandle, EncodesEveryEventOntoTheQueue) {
  auto queue = std::make_shared<EventQueue>(4, nullptr);
  QueueAppHandle handle(queue);
  handle.emit("terminal-reset", Json{{"internalId", "local-1"}});
  handle.emit_terminal_data("local-1", "hi\n");
  // The expected events are written out as literal JSON, which pins the exact form the page gets:
  // an array of name and payload, with "data" ahead of "internalId".
  EXPECT_EQ(queue->take(10), (std::vector<std::string>{
                                 R"(["terminal-reset",{"internalId":"local-1"}])",
                                 R"(["terminal-data",{"data":"hi\n","internalId":"local-1"}])",
                             }));
}

}  // namespace
}  // namespace pavora::platform
