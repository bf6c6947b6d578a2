#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/responses.hpp"
#include "engine/session.hpp"

namespace pavora::engine {

inline constexpr std::string_view kRunTabsInstruction =
    "PVR: When you want a separate terminal tab, output exactly one line: [PVR_RUN] <command>. "
    "Use this when you want to run a command in a new tab.\r\n";
inline constexpr std::uint64_t kMinStreamIntervalMs = 500;

// Types the instruction into the agent (agent_input.hpp): to an agent that never reports, the
// 145 bytes as one submission; to a full-screen agent, once it is ready (waiting at most
// `ready_wait`), as a bracketed paste and a separate carriage return. True only when the agent's
// process is alive and its terminal's input took the whole sequence; never waits for the agent
// to read it.
bool send_run_tabs_instruction(AppState& state, std::string_view internal_id,
                               std::chrono::milliseconds ready_wait = {});
// Turning run tabs on for a running agent: an agent that never reports gets the instruction at
// once, on the calling thread; a full-screen one gets it from a thread of its own once it is
// ready. Either way the record is marked when it was delivered.
void instruct_run_tabs(const std::shared_ptr<AppHandle>& app,
                       const std::shared_ptr<AppState>& state, std::string_view internal_id);
// Marks the record instructed, persists and announces (also when the record is gone).
void mark_run_tabs_instructed(AppHandle& app, AppState& state, std::string_view internal_id);
// The run-tab instructor of one agent start, on its own thread: waits, sends the instruction
// once and, when it was written, marks the record. Never retries.
void start_run_tabs_instructor(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                               std::string internal_id);
// Body of change_session_stream_output (interval raised to 500 ms when lower).
CommandResponse change_session_stream_output(AppHandle& app, AppState& state,
                                             std::string_view internal_id, bool stream_run_output,
                                             std::uint64_t stream_interval_ms,
                                             bool stream_errors_only);

}  // namespace pavora::engine
