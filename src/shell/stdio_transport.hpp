#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/app_state.hpp"
#include "engine/json.hpp"
#include "shell/commands.hpp"

namespace pavora::shell {

// `pavora --stdio`: the command table and the events over standard input and output, one JSON
// object a line, no window. Runs the window-independent setup step first, then serves until end
// of input or quit_app. Returns the exit status.
//
// In:  {"id": <number or string>, "cmd": "<name>", "args": {...}}   (args may be absent)
// Out: exactly one {"id": ..., "result": ...} or {"id": ..., "error": "..."} per input line,
//      in input order, except that a command waiting on an outside program (git) is answered
//      when it is done while later lines are answered meanwhile; and {"event": "<name>",
//      "payload": ...} whenever the backend emits, from whatever thread. Every line is written
//      whole by one writer thread, so events and replies never interleave inside a line. Logs
//      go to standard error, never here.
int run_stdio(const std::shared_ptr<engine::AppState>& state, std::istream& in, std::ostream& out);

// When `fd` is a pipe, shrinks its buffer to one page (where the system allows it). An answer
// goes ahead of output still queued in this process, not of output already in the pipe: with a
// flood filling the usual 64 KiB, each answer waited for the reader to take all of that first.
void shorten_output_pipe(int fd);

// One input line, read: a request to run, or the reply for a line that names no runnable
// request (not JSON, not an object, no usable id or cmd).
struct StdioRequest {
  Json id;
  std::string cmd;
  Json args;  // null when absent
};
struct ParsedLine {
  std::optional<StdioRequest> request;
  std::string rejection;  // the reply line when there is no request
};
ParsedLine parse_request_line(std::string_view line);

// Output lines, without the line feed.
std::string reply_line(const Json& id, const CommandOutcome& outcome);
std::string event_line(std::string_view event, const Json& payload);

}  // namespace pavora::shell
