#include "engine/agent_input.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "engine/agent_screen.hpp"
#include "engine/log.hpp"
#include "engine/terminal.hpp"
#include "engine/threads.hpp"
#include "engine/timing.hpp"

namespace pavora::engine {
namespace {

std::shared_ptr<TerminalInput> writer_of(AppState& state, std::string_view internal_id) {
  std::lock_guard lock(state.ptys_mu);
  auto it = state.ptys.find(internal_id);
  return it == state.ptys.end() ? nullptr : it->second.writer;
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

// Messages accepted for one agent, delivered in order by one thread that runs while any wait.
struct Outbox {
  std::deque<std::string> messages;
  std::size_t bytes = 0;
};

std::mutex outboxes_mu;
std::map<std::string, Outbox, std::less<>>& outboxes() {
  // Never destroyed: a delivering thread may still run while the process exits.
  static auto* map = new std::map<std::string, Outbox, std::less<>>();
  return *map;
}

void wait_for_fresh_agent(AppState& state, std::string_view internal_id);

void deliver_one(AppState& state, const std::string& id, const std::string& text) {
  wait_for_fresh_agent(state, id);
  const Delivery d = deliver_agent_message(state, id, text, plain_agent_message(text));
  if (d == Delivery::NotReady) {
    app_log()->warn("Agent message dropped (agent not ready) session={}", id);
  } else if (d == Delivery::AgentExited) {
    app_log()->warn("Agent message dropped (agent exited) session={}", id);
  } else if (d == Delivery::NoPty) {
    app_log()->warn("Agent message dropped (agent stopped) session={}", id);
  } else if (d == Delivery::WriteFailed) {
    app_log()->warn("Failed to write PTY input session={}", id);
  }
}

// The delivering thread of one outbox: takes messages until none is left, then removes the
// outbox (under the same lock), so the next message starts a thread again and ids of deleted
// sessions leave nothing behind.
void drain_outbox(const std::shared_ptr<AppState>& state, const std::string& id) {
  for (;;) {
    std::string text;
    {
      std::lock_guard lock(outboxes_mu);
      auto it = outboxes().find(id);
      if (it == outboxes().end()) return;
      if (it->second.messages.empty()) {
        outboxes().erase(it);
        return;
      }
      text = std::move(it->second.messages.front());
      it->second.messages.pop_front();
      it->second.bytes -= text.size();
    }
    deliver_one(*state, id, text);
  }
}

// An agent started a moment ago that has not switched to its own screen yet cannot be told apart
// from one that never will: plain bytes typed now would land in its start-up screen (a resumed
// Codex drew them into its composer, unsent). Such a message waits for the agent to show itself,
// at most the settle time a fresh agent's run-tab instruction has always had. A stopped terminal
// is not waited for: its screen state stays behind it, and the message is dropped at once.
void wait_for_fresh_agent(AppState& state, std::string_view internal_id) {
  for (;;) {
    if (!writer_of(state, internal_id)) return;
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
  // A paste end inside the text would end the paste early and let the rest act as keys. Removing
  // one can join the bytes around it into another, so each is removed as soon as it is
  // complete at the end of what was kept: one pass, and no paste end is left.
  std::string out;
  out.reserve(kPasteStart.size() + text.size() + kPasteEnd.size());
  out.append(kPasteStart);
  for (const char c : text) {
    out.push_back(c);
    if (out.size() >= kPasteStart.size() + kPasteEnd.size() && out.ends_with(kPasteEnd)) {
      out.resize(out.size() - kPasteEnd.size());
    }
  }
  while (out.size() > kPasteStart.size() && (out.back() == '\r' || out.back() == '\n')) {
    out.pop_back();
  }
  out.append(kPasteEnd);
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
    // The agent the message was meant for was stopped or restarted meanwhile.
    if (!is_current_terminal(state, internal_id, writer)) return Delivery::NoPty;
    // An agent that died while busy never becomes ready: its frozen screen is not waited on.
    if (agent_exited(state, internal_id)) return Delivery::AgentExited;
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

bool agent_messages_pending(std::string_view internal_id) {
  // The outbox goes only once its thread has delivered or dropped every message in it.
  std::lock_guard lock(outboxes_mu);
  return outboxes().contains(internal_id);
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
  if (agent_exited(*state, internal_id)) {
    app_log()->warn("Agent message refused (agent exited) session={}", internal_id);
    return CommandResponse::failure("The agent has exited");
  }
  if (text.size() > kMaxAgentMessage) {
    app_log()->warn("Agent message refused (too long) session={} bytes={}", internal_id,
                    text.size());
    return CommandResponse::failure("Message too long: " + std::to_string(text.size()) +
                                    " bytes, at most " + std::to_string(kMaxAgentMessage));
  }
  std::lock_guard lock(outboxes_mu);
  auto [it, fresh] = outboxes().try_emplace(std::string(internal_id));
  Outbox& box = it->second;
  if (box.messages.size() >= kMaxWaitingMessages ||
      box.bytes + text.size() > kMaxWaitingMessageBytes) {
    app_log()->warn("Agent message refused (outbox full) session={} waiting={}", internal_id,
                    box.messages.size());
    return CommandResponse::failure("Too many messages are waiting for this agent (" +
                                    std::to_string(box.messages.size()) +
                                    "); it takes them once it is ready");
  }
  box.messages.emplace_back(text);
  box.bytes += text.size();
  if (!fresh) return CommandResponse::success();  // its thread is still delivering
  std::string name = "agent messages " + std::string(internal_id);
  if (!start_detached(std::move(name),
                      [state, id = std::string(internal_id)] { drain_outbox(state, id); })) {
    outboxes().erase(it);
    return CommandResponse::failure("Failed to write PTY input");
  }
  return CommandResponse::success();
}

}  // namespace pavora::engine
