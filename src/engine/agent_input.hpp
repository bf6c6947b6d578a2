#pragma once

// Typing messages into an agent the way it accepts them. A full-screen agent (one that switched
// to the alternate screen or reported its state) treats characters that arrive within a few
// milliseconds as a paste, in which a carriage return is a new line rather than "send"; and
// anything typed before it is ready lands in a start-up prompt ("Trust this folder?", sign-in)
// and answers it. So into such an agent the app types only while its last reported state is
// "idle" or "done", as a bracketed paste followed, in a separate write, by the carriage return.
// An agent that never reports keeps the plain bytes and timing it always had.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/responses.hpp"
#include "engine/terminal_input.hpp"

namespace pavora::engine {

using namespace std::chrono_literals;

enum class InputGate {
  Plain,     // never went full-screen: plain bytes, the old timing
  Ready,     // full-screen and idle or done: bracketed paste, then the carriage return
  NotReady,  // full-screen and not (yet) ready: type nothing
};
// `full_screen`: the agent switched to the alternate screen or made a state report;
// `last_state`: the state it last reported, nullopt before its first report.
InputGate input_gate(bool full_screen, const std::optional<std::string>& last_state);

// The gate of the session's current agent, from what its output reader has seen so far.
InputGate agent_input_gate(AppState& state, std::string_view internal_id);

// The bracketed paste of `text`: ESC "[200~", the text without any paste end marker or trailing
// line ends, ESC "[201~". The carriage return that submits it is a separate write.
std::string bracketed_paste(std::string_view text);
inline constexpr auto kSubmitDelay = 150ms;

// How long a message waits for a full-screen agent to be ready before it is given up.
inline constexpr auto kReadyWaitLimit = std::chrono::minutes(10);
inline constexpr auto kReadyPoll = 100ms;

enum class Delivery { Delivered, NoPty, NotReady, AgentExited, WriteFailed };

// Where the gate is read from; agent_input_gate unless a test scripts it.
using GateSource = InputGate (*)(AppState& state, std::string_view internal_id);

// Types one message into the agent: waits on the calling thread (up to `ready_wait`, while the
// agent lives) for the gate to open; into a ready agent submits the bracketed paste, then the
// carriage return kSubmitDelay later with no other input between; into a plain agent submits
// `plain_bytes` whole. Delivered when the agent's process is alive and its terminal's input
// took the bytes (TerminalInput::submit, which never waits for the agent to read). Blocks
// while the gate is shut; never call it on the main thread for a full-screen agent.
Delivery deliver_agent_message(AppState& state, std::string_view internal_id, std::string_view text,
                               std::string_view plain_bytes,
                               std::chrono::milliseconds ready_wait = kReadyWaitLimit,
                               GateSource gate_of = agent_input_gate);

// Bracketed paste: how a message reaches an agent that reads pastes, its line ends kept.
inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";
// The longest message an agent is sent: with its paste markers and the carriage return that
// submits it, it must fit the terminal's input queue, or the terminal would refuse it whole.
inline constexpr std::size_t kMaxAgentMessage =
    kInputQueueCap - kPasteStart.size() - kPasteEnd.size() - 1;
// Messages accepted for one agent and not yet typed into it, at most: an agent that stays busy
// or blocked costs this much and one thread, however many messages are sent to it.
inline constexpr std::size_t kMaxWaitingMessages = 256;
inline constexpr std::size_t kMaxWaitingMessageBytes = std::size_t{16} * 1024 * 1024;

// True while a message accepted for `internal_id` has been neither delivered nor dropped. Takes
// the outboxes' lock only.
bool agent_messages_pending(std::string_view internal_id);

// Body of send_agent_message: accepts the message for a live agent into the agent's outbox,
// whose one thread delivers its messages in order. Refused (ok false, with the reason): no
// terminal ("PTY missing"), an agent that has exited, a message over kMaxAgentMessage, a full
// outbox. A failure after acceptance (not ready within kReadyWaitLimit, stopped meanwhile) is
// logged.
CommandResponse send_agent_message(const std::shared_ptr<AppState>& state,
                                   std::string_view internal_id, std::string_view text);

// The plain bytes of a message to an agent that never reports: framed by line ends, as run
// output has always been typed.
std::string plain_agent_message(std::string_view text);

}  // namespace pavora::engine
