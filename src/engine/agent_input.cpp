#include "engine/agent_input.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "engine/agent_screen.hpp"
#include "engine/log.hpp"
#include "engine/threads.hpp"
#include "engine/timing.hpp"

namespace pavora::engine {
namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

std::shared_ptr<TerminalInput> writer_of(AppState& state, std::string_view internal_id) {
  std::lock_guard lock(state.ptys_mu);
  auto it = state.ptys.find(internal_id);
  return it == state.ptys.end() ? nullptr : it->second.writer;
}

// The agent the message was meant for still runs: the same terminal is still in the table.
bool same_agent(AppState& state, std::string_view internal_id,
                const std::shared_ptr<TerminalInput>& writer) {
  return writer_of(state, internal_id) == writer;
}

// Its process has ended: whatever is written into its terminal is read by nobody.
bool agent_exited(AppState& state, std::string_view internal_id) {
  std::shared_ptr<Guarded<pty::Child>> child;
  {
    std::lock_guard lock(state.ptys_mu);
    auto it = state.ptys.find(internal_id);
    if (it == state.ptys.end()) return true;
    child = it->second.child;
  }
  std::lock_guard lock(child->mu);
  return child->value.exited();
}

// Messages to one agent are delivered in the order they were accepted, each waiting for the
// one before it: a ticket per message, served in turn.
struct Lane {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t next_ticket = 0;
  std::uint64_t serving = 0;
};

std::mutex lanes_mu;
std::map<std::string, std::shared_ptr<Lane>, std::less<>>& lanes() {
  static auto* map = new std::map<std::string, std::shared_ptr<Lane>, std::less<>>();
  return *map;
}

std::pair<std::shared_ptr<Lane>, std::uint64_t> take_ticket(std::string_view internal_id) {
  std::lock_guard lock(lanes_mu);
  auto& lane = lanes()[std::string(internal_id)];
  if (!lane) lane = std::make_shared<Lane>();
  std::lock_guard lane_lock(lane->mu);
  return {lane, lane->next_ticket++};
}

void finish_ticket(std::string_view internal_id, Lane& lane) {
  std::lock_guard lock(lanes_mu);
  {
    std::lock_guard lane_lock(lane.mu);
    ++lane.serving;
    lane.cv.notify_all();
    if (lane.serving != lane.next_ticket) return;
  }
  // Nobody waits: the lane goes, so ids of deleted sessions leave nothing behind.
  if (auto it = lanes().find(internal_id); it != lanes().end() && it->second.get() == &lane) {
    lanes().erase(it);
  }
}

// An agent started a moment ago that has not switched to its own screen yet cannot be told apart
// from one that never will: plain bytes typed now would land in its start-up screen (a resumed
// Codex drew them into its composer, unsent). Such a message waits for the agent to show itself,
// at most the settle time a fresh agent's run-tab instruction has always had.
void wait_for_fresh_agent(AppState& state, std::string_view internal_id) {
  for (;;) {
    const auto screen = agent_screen_state(state, internal_id);
    if (screen.full_screen || !screen.started) return;
    if (std::chrono::steady_clock::now() - *screen.started >= kRunTabsInstructionDelay) return;
    std::this_thread::sleep_for(kReadyPoll);
  }
}

}  // namespace

InputGate input_gate(bool full_screen, const std::optional<std::string>& last_state) {
  if (!full_screen && !last_state) return InputGate::Plain;
  if (last_state && (*last_state == "idle" || *last_state == "done")) return InputGate::Ready;
  return InputGate::NotReady;
}

InputGate agent_input_gate(AppState& state, std::string_view internal_id) {
  auto screen = agent_screen_state(state, internal_id);
  return input_gate(screen.full_screen, screen.last_state);
}

std::string bracketed_paste(std::string_view text) {
  std::string body(text);
  // A paste end inside the text would end the paste early and let the rest act as keys.
  for (auto pos = body.find(kPasteEnd); pos != std::string::npos; pos = body.find(kPasteEnd)) {
    body.erase(pos, kPasteEnd.size());
  }
  while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.pop_back();
  std::string out;
  out.reserve(kPasteStart.size() + body.size() + kPasteEnd.size());
  out.append(kPasteStart).append(body).append(kPasteEnd);
  return out;
}

Delivery deliver_agent_message(AppState& state, std::string_view internal_id, std::string_view text,
                               std::string_view plain_bytes, std::chrono::milliseconds ready_wait,
                               GateSource gate_of) {
  auto writer = writer_of(state, internal_id);
  if (!writer) return Delivery::NoPty;
  const auto deadline = std::chrono::steady_clock::now() + ready_wait;
  InputGate gate = gate_of(state, internal_id);
  while (gate == InputGate::NotReady) {
    if (std::chrono::steady_clock::now() >= deadline) return Delivery::NotReady;
    std::this_thread::sleep_for(kReadyPoll);
    if (!same_agent(state, internal_id, writer)) return Delivery::NoPty;
    gate = gate_of(state, internal_id);
  }
  if (agent_exited(state, internal_id)) return Delivery::AgentExited;
  // Accepted means written or queued for the terminal; never waits for the agent to read.
  if (gate == InputGate::Plain) {
    return writer->submit(plain_bytes) ? Delivery::WriteFailed : Delivery::Delivered;
  }
  // Arriving with the paste, the carriage return would be one more new line in the composer, so
  // it goes in on its own a moment later, and no keystroke lands between the two.
  return writer->submit_then(bracketed_paste(text), kSubmitDelay, "\r") ? Delivery::WriteFailed
                                                                        : Delivery::Delivered;
}

std::string plain_agent_message(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  out.append("\r\n").append(text).append("\r\n");
  return out;
}

CommandResponse send_agent_message(const std::shared_ptr<AppState>& state,
                                   std::string_view internal_id, std::string_view text) {
  // The size only, as for typed input.
  app_log()->debug("send_agent_message session={} bytes={}", internal_id, text.size());
  if (!writer_of(*state, internal_id)) {
    app_log()->warn("PTY missing for input session={}", internal_id);
    return CommandResponse::failure("PTY missing");
  }
  auto [lane, ticket] = take_ticket(internal_id);
  std::string name = "agent message " + std::string(internal_id);
  const bool started =
      start_detached(std::move(name), [state, lane = lane, ticket = ticket,
                                       id = std::string(internal_id), text = std::string(text)] {
        {
          std::unique_lock lock(lane->mu);
          lane->cv.wait(lock, [&] { return lane->serving == ticket; });
        }
        wait_for_fresh_agent(*state, id);
        const Delivery d = deliver_agent_message(*state, id, text, plain_agent_message(text));
        if (d == Delivery::NotReady) {
          app_log()->warn("Agent message dropped (agent not ready) session={}", id);
        } else if (d == Delivery::AgentExited) {
          app_log()->warn("Agent message dropped (agent exited) session={}", id);
        } else if (d == Delivery::WriteFailed) {
          app_log()->warn("Failed to write PTY input session={}", id);
        }
        finish_ticket(id, *lane);
      });
  if (!started) {
    finish_ticket(internal_id, *lane);
    return CommandResponse::failure("Failed to write PTY input");
  }
  return CommandResponse::success();
}

}  // namespace pavora::engine
