#pragma once

// What session and task terminals share: starting a program in a new pseudo-terminal, putting
// it in the table, and the output reader thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/pty.hpp"
#include "engine/responses.hpp"
#include "engine/session.hpp"

namespace pavora::engine {

inline constexpr std::size_t kSessionReadSize = 8192;
inline constexpr std::size_t kTaskReadSize = 4096;

// A started program: the entry to insert and the reader for its output thread.
struct StartedTerminal {
  PtyEntry entry;
  pty::Reader reader;
};

// Which step of a start failed, so each caller can word its message.
enum class StartStep { OpenPty, Spawn, CloneReader, TakeWriter };
struct StartFailure {
  StartStep step;
  std::string error;
};

// Opens an 80x24 pseudo-terminal and runs `program` (a bare name, looked up along the child
// PATH only) with `args` in `working_dir` (the home folder when that is no folder). On failure
// everything obtained is released and a process already started is stopped.
std::variant<StartedTerminal, StartFailure> start_terminal(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           const std::string& working_dir);
// The same for a program already located (`program` absolute), started with `argv0` as its
// name and `path` as its PATH.
std::variant<StartedTerminal, StartFailure> start_located_terminal(
    const std::filesystem::path& program, const std::string& argv0,
    const std::vector<std::string>& args, const std::string& working_dir, const std::string& path);

// The output reader of one terminal. Runs on its own thread until the end of output, or soon
// after the terminal is stopped even when some process still holds it open: decodes
// each read (carrying split characters), appends it to the output log, answers cursor-position
// queries through `writer`, emits "terminal-data" holding no engine lock, and, for sessions
// whose record has no agent id yet, looks for the id.
struct OutputReaderPlan {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<AppState> state;
  std::string id;
  std::shared_ptr<TerminalInput> writer;
  std::shared_ptr<Guarded<bool>> output_open;
  std::size_t read_size = kSessionReadSize;
  bool capture_id = false;
  // Of the agent's live status (session_status.hpp); 0 for terminals without one (tasks).
  std::uint64_t status_generation = 0;
};
// Inserts the entry under `id` (replacing any), emits "terminal-reset" and fills in the
// reader's further references to the entry's writer (null when the entry is already gone
// again) and output gate.
void install_terminal(AppHandle& app, AppState& state, const std::string& id, PtyEntry entry,
                      OutputReaderPlan& plan);

void run_output_reader(const OutputReaderPlan& plan, pty::Reader& reader);
bool start_output_reader(OutputReaderPlan plan, pty::Reader reader);

// Operations on the whole table, shared by sessions and tasks.

// True while `writer` is the input of the terminal under `internal_id`, that is while the
// terminal a thread was started for has been neither stopped nor replaced by a restart under
// the same id. False for a null writer. Takes ptys_mu.
bool is_current_terminal(AppState& state, std::string_view internal_id,
                         const std::shared_ptr<TerminalInput>& writer);

// Removes the entry and stops its process group without waiting. Unknown ids do nothing.
void kill_session_pty(AppState& state, std::string_view internal_id);
// The answer to input for a terminal whose program has ended (its entry stays until stopped).
inline constexpr std::string_view kProgramEnded = "Program has ended";
// Bodies of send_terminal_input and resize_terminal.
CommandResponse send_terminal_input(AppState& state, std::string_view internal_id,
                                    std::string_view data);
CommandResponse resize_terminal(AppState& state, std::string_view internal_id, std::uint16_t cols,
                                std::uint16_t rows);

}  // namespace pavora::engine
