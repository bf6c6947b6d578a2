// Input into terminals whose programs stop reading: no write may hold a caller, the output
// reader or a lock holder, and a stuck terminal costs its own input only.

#include "engine/terminal_input.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <future>

#include "engine/run_tabs.hpp"
#include "engine/tasks.hpp"
#include "engine/terminal.hpp"
#include "engine/timing.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineTest;

// Runs `call` on a thread of its own and gives up after `bound`: a hang fails the test instead
// of the test binary.
template <class F>
std::optional<std::invoke_result_t<F>> within(std::chrono::milliseconds bound, F call) {
  auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::move(call));
  auto result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return result.get();
}

class TerminalInputTest : public EngineTest {
 protected:
  CommandResponse send(const std::string& id, const std::string& data) {
    auto r = within(3s, [&] { return send_terminal_input(*state_, id, data); });
    EXPECT_TRUE(r) << "send_terminal_input hung";
    return r.value_or(CommandResponse::failure("hung"));
  }
  // Fills the terminal until input is refused; returns how many sends were accepted.
  int send_until_refused(const std::string& id) {
    const std::string block(20000, 'x');
    const auto deadline = std::chrono::steady_clock::now() + kInputStall + 5s;
    for (int accepted = 0; std::chrono::steady_clock::now() < deadline; ++accepted) {
      auto r = send(id, block);
      if (!r.ok) {
        EXPECT_EQ(r.error, "Failed to write PTY input");
        return accepted;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "input to a terminal that reads nothing was never refused";
    return -1;
  }
};

TEST_F(TerminalInputTest, TerminalThatStopsReadingRefusesInputAndHoldsNothingElse) {
  const std::string stuck = start_task("stty raw -echo; echo ready; exec sleep 1000");
  const std::string live = start_task("stty raw -echo; echo ready; exec cat");
  ASSERT_TRUE(app_->wait_for_output(stuck, "ready"));
  ASSERT_TRUE(app_->wait_for_output(live, "ready"));

  EXPECT_GT(send_until_refused(stuck), 0);
  EXPECT_TRUE(has_log_line("warning Failed to write PTY input session=" + stuck +
                           " err=input not taken for 2 s"));

  // Every other way into the stuck terminal returns at once, and the table stays free.
  auto instruction = within(3s, [&] { return send_run_tabs_instruction(*state_, stuck); });
  ASSERT_TRUE(instruction) << "the run-tab instruction hung holding the table";
  EXPECT_FALSE(*instruction);
  auto resized = within(3s, [&] { return resize_terminal(*state_, stuck, 100, 30); });
  ASSERT_TRUE(resized);
  EXPECT_TRUE(resized->ok);

  // The other terminal is untouched.
  EXPECT_TRUE(send(live, "still here").ok);
  EXPECT_TRUE(app_->wait_for_output(live, "still here"));

  // Stopping the stuck one ends it; its queued input goes with it.
  auto stopped = within(3s, [&] { return stop_terminal_task(*state_, stuck); });
  EXPECT_TRUE(stopped);
  EXPECT_EQ(send(stuck, "x").error, "PTY missing");
}

TEST_F(TerminalInputTest, AgentThatDiedInRawModeDoesNotHangInput) {
  ::setenv("PVR_FAKE_CODEX_QUIET", "1", 1);
  ::setenv("PVR_FAKE_CODEX_EXIT", "1", 1);
  Session s = make_session();
  spawn_session_pty(app_, state_, s, true);
  ASSERT_TRUE(wait_for_agent_event("exit"));

  // Nobody will ever read these: each send answers (taken or refused), none waits.
  for (int i = 0; i < 5; ++i) send(s.internal_id, std::string(20000, 'y'));
  EXPECT_TRUE(within(3s, [&] {
    kill_session_pty(*state_, s.internal_id);
    return true;
  }));
}

TEST_F(TerminalInputTest, CursorQueriesFromAProgramThatNeverReadsDoNotStopItsOutput) {
  // Every chunk of output asks for the cursor position and the answers are never read: the
  // terminal's input buffer is full after some 12 to 18 KB of answers, about 10 MB of output.
  constexpr std::uint64_t kQueries = 30'000'000;
  const std::string id = start_task("stty raw -echo; yes \"$(printf '\\033[6n')\" | head -c " +
                                    std::to_string(kQueries) + "; echo end");
  EXPECT_TRUE(app_->wait_for([&] { return session_log_size(id) >= kQueries + 4; }, 90s))
      << "output stopped at " << session_log_size(id) << " bytes";
  send(id, "x");  // answered, whether taken or refused
}

TEST_F(TerminalInputTest, QueuedInputArrivesWholeAndInOrder) {
  // The program reads only after a pause: what does not fit meanwhile waits in the queue.
  const std::string id = start_task("stty raw -echo; echo ready; sleep 1; exec od -An -c -w64");
  ASSERT_TRUE(app_->wait_for_output(id, "ready"));
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    std::string part(6000, static_cast<char>('a' + i));
    expected += part;
    ASSERT_TRUE(send(id, part).ok) << i;
  }
  auto input = [&] {
    std::lock_guard lock(state_->ptys_mu);
    return state_->ptys.at(id).writer;
  }();
  EXPECT_TRUE(input->drain(10s));
  EXPECT_EQ(input->pending(), 0u);
  // od prints every byte: the last block shows up once everything before it was taken.
  EXPECT_TRUE(app_->wait_for_output(id, "h   h   h", 10s));
  const std::string out = app_->output(id);
  EXPECT_LT(out.find("a   a"), out.find("h   h"));
}

// A terminal nobody reads, in raw mode: a cooked one drops what passes its line buffer, so its
// input never stops moving.
pty::Result<pty::Pair> raw_terminal() {
  auto pair = pty::open_pty({24, 80});
  if (!pair) return pair;
  termios raw{};
  if (::tcgetattr(pair.value().slave.get(), &raw) != 0)
    return pty::Result<pty::Pair>::error("tcgetattr");
  ::cfmakeraw(&raw);
  if (::tcsetattr(pair.value().slave.get(), TCSANOW, &raw) != 0) {
    return pty::Result<pty::Pair>::error("tcsetattr");
  }
  return pair;
}

TEST(TerminalInputLimits, RefusesWholeInputBeyondTheQueueCap) {
  auto pair = raw_terminal();
  ASSERT_TRUE(pair) << pair.error();
  auto writer = pair.value().master.take_writer();
  ASSERT_TRUE(writer);
  auto input = TerminalInput::create(writer.take());
  // Nobody reads the slave: the buffer fills, then the queue.
  EXPECT_EQ(input->submit(std::string(kInputQueueCap + 1, 'z')), "input queue full");
  EXPECT_EQ(input->submit(std::string(kInputQueueCap, 'z')), std::nullopt);
  // The terminal's buffer took a little; the rest waits. A submission that would take the queue
  // past the cap is refused whole.
  EXPECT_GT(input->pending(), 0u);
  EXPECT_EQ(input->submit(std::string(kInputQueueCap, 'm')), "input queue full");
  EXPECT_LE(input->pending(), kInputQueueCap);
  input->close();
  EXPECT_EQ(input->pending(), 0u);
  EXPECT_EQ(input->submit("x"), "terminal closed");
  EXPECT_FALSE(input->drain(10ms));
}

TEST(TerminalInputLimits, PausedSecondPartComesAloneAfterTheGapAndBeforeLaterInput) {
  auto pair = raw_terminal();
  ASSERT_TRUE(pair) << pair.error();
  const int slave = pair.value().slave.get();
  auto writer = pair.value().master.take_writer();
  ASSERT_TRUE(writer);
  auto input = TerminalInput::create(writer.take());

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(input->submit_then("paste", 150ms, "\r"), std::nullopt);
  EXPECT_EQ(input->submit("k"), std::nullopt);  // typed meanwhile: waits behind the submit
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms) << "submitting waited";

  // Reads until all seven bytes came or 3 s passed, noting when each read returned.
  std::vector<std::pair<std::string, std::chrono::milliseconds>> reads;
  std::string all;
  while (all.size() < 7 && std::chrono::steady_clock::now() - start < 3s) {
    pollfd p{slave, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(slave, buf, sizeof buf);
    if (n <= 0) break;
    reads.emplace_back(std::string(buf, static_cast<std::size_t>(n)),
                       std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start));
    all.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(all, "paste\rk");
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[0].first, "paste");
  EXPECT_GE(reads[1].second, 140ms) << "the carriage return came with the paste";
  EXPECT_TRUE(input->drain(1s));
}

}  // namespace
}  // namespace pavora::engine
