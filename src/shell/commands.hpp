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

// Everything a command body may touch.
struct CommandContext {
  std::shared_ptr<engine::AppHandle> app;
  std::shared_ptr<engine::AppState> state;
  QuitHandler* quit = nullptr;
  DesktopNotifier* notifier = nullptr;  // none without a desktop (the stdio transport)
};

// The outcome of one call: a result, or the error text of an unknown command or of arguments
// that could not be decoded (the body did not run).
struct CommandOutcome {
  std::optional<Json> result;
  std::string error;
  bool ok() const { return result.has_value(); }
};

// Runs the command `name` with the argument object `args` (a non-object counts as empty
// arguments only when the command takes none). Synchronous; called on the main thread, one call
// at a time. Anything a body throws is logged and answered as an error; nothing escapes.
CommandOutcome invoke_command(const CommandContext& ctx, std::string_view name,
                              const Json& args) noexcept;

// Decodes the arguments of `name` without running anything: the error text invoke_command would
// answer with, or nullopt when the call would run. For the fuzzer and the decoding tests.
std::optional<std::string> decode_command_args(std::string_view name, const Json& args);

// The names in the table, in table order.
std::vector<std::string_view> command_names();

}  // namespace pavora::shell
