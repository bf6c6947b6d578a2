#pragma once

#include <string_view>

#include "engine/json.hpp"

namespace pavora::engine {

// Where the engine sends its events ("sessions-updated", "terminal-data", "terminal-reset").
// The window shell, the headless stdio transport and the tests each provide one.
//
// Contract for implementations:
// - Called from any thread: commands on the main thread, output readers, pollers, instructors.
// - emit() may be called while the caller holds the session-list lock; it must never block
//   on the consumer then (accept the event at once).
// - emit_terminal_data() is called by output readers holding no engine lock. It may block
//   while the consumer is behind, which slows the program writing the output the way a real
//   terminal does; it must not drop data.
// - Delivery failures are the implementation's business; the engine carries on regardless.
class AppHandle {
 public:
  AppHandle() = default;
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;
  virtual ~AppHandle() = default;

  virtual void emit(std::string_view event, const Json& payload) = 0;

  // Output of one terminal; the default builds the usual payload {data, internalId}.
  virtual void emit_terminal_data(std::string_view internal_id, std::string_view data) {
    emit("terminal-data", Json{{"data", data}, {"internalId", internal_id}});
  }
};

}  // namespace pavora::engine
