#pragma once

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

// Writes the instruction in one write under the entry's writer lock; true when written.
bool send_run_tabs_instruction(AppState& state, std::string_view internal_id);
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
