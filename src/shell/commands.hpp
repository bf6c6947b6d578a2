#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/json.hpp"

namespace pavora::shell {

// Ends the application: implemented by the window shell and by the stdio transport. Called on
// the main thread from quit_app; returns false when the request cannot be accepted.
class QuitHandler {
 public:
  QuitHandler() = default;
  QuitHandler(const QuitHandler&) = delete;
  QuitHandler& operator=(const QuitHandler&) = delete;
  virtual ~QuitHandler() = default;
  virtual bool request_quit(int status) = 0;
};

// Desktop notifications: implemented by the window shell. Called on the main thread from
// notify_session. Each session has at most one notification on the desktop; a newer one
// replaces it. Returns false when the desktop cannot be told.
class DesktopNotifier {
 public:
  DesktopNotifier() = default;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;
  virtual ~DesktopNotifier() = default;
  virtual bool notify_session(const std::string& internal_id, const std::string& title,
                              const std::string& body) = 0;
};

// Which terminal the page shows: implemented by the window shell, whose event pump paces the
// output of the others (platform/event_queue.hpp). Called on the main thread from
// show_terminal; `internal_id` is empty when none is shown. Never blocks.
class TerminalFocus {
 public:
  TerminalFocus() = default;
  TerminalFocus(const TerminalFocus&) = delete;
  TerminalFocus& operator=(const TerminalFocus&) = delete;
  virtual ~TerminalFocus() = default;
  virtual void show_terminal(const std::string& internal_id) = 0;
};

// Everything a command body may touch.
struct CommandContext {
  std::shared_ptr<engine::AppHandle> app;
  std::shared_ptr<engine::AppState> state;
  QuitHandler* quit = nullptr;
  DesktopNotifier* notifier = nullptr;  // none without a desktop (the stdio transport)
  TerminalFocus* focus = nullptr;       // none without a page (the stdio transport)
};

// The outcome of one call: a result, or the error text of an unknown command or of arguments
// that could not be decoded (the body did not run).
struct CommandOutcome {
  std::optional<Json> result;
  std::string error;
  bool ok() const { return result.has_value(); }
};

// What a body returns instead of its result when the answer waits on an outside program (git,
// ssh, a hook that may never end). The body itself still runs on the calling thread and decides
// everything it can there (arguments, lookups); `work` then runs on a worker thread
// (command_workers.hpp) and its result is the answer. `work` must not touch the window, and
// reaches shared state only through engine calls that take AppState's own locks; it may throw
// (logged and answered as an error, like a body).
struct Deferred {
  std::function<Json()> work;
};

// Hands the outcome of one call to its transport. Called exactly once per call: on the calling
// thread before dispatch_command returns, or later on a worker thread.
using AnswerFn = std::function<void(CommandOutcome)>;

// Runs the command `name` with the argument object `args` (a non-object counts as empty
// arguments only when the command takes none). Called on the main thread, one call at a time;
// a command whose body answers Deferred is answered later, from a worker, while further calls
// go on. Anything a body or its work throws is logged and answered as an error; nothing escapes.
void dispatch_command(const CommandContext& ctx, std::string_view name, const Json& args,
                      AnswerFn answer) noexcept;

// As dispatch_command, but waits: deferred work runs on the calling thread. For callers that
// need the answer in place (a log served to the page, tests).
CommandOutcome invoke_command(const CommandContext& ctx, std::string_view name,
                              const Json& args) noexcept;

// The terminal whose queued output the answer to this call must not go ahead of
// (shell/answer_lane.hpp): the named terminal for a call that reads its log or ends it,
// kAllOutput for one that ends every terminal, empty for any other call.
std::string answer_covers(std::string_view name, const Json& args) noexcept;

// Decodes the arguments of `name` without running anything: the error text invoke_command would
// answer with, or nullopt when the call would run. For the fuzzer and the decoding tests.
std::optional<std::string> decode_command_args(std::string_view name, const Json& args);

// The names in the table, in table order.
std::vector<std::string_view> command_names();

}  // namespace pavora::shell
