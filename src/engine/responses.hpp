#pragma once

// The result records commands return to the UI.

#include <optional>
#include <string>

#include "engine/json.hpp"

namespace pavora::engine {

// Result of session creation and task start: {ok, internal_id, error}.
struct StartTaskResponse {
  bool ok = false;
  std::optional<std::string> internal_id;
  std::optional<std::string> error;
};
Json to_json(const StartTaskResponse& r);

// Result of most commands: {ok, error}.
struct CommandResponse {
  bool ok = true;
  std::optional<std::string> error;

  static CommandResponse success() { return {}; }
  static CommandResponse failure(std::string message) { return {false, std::move(message)}; }
};
Json to_json(const CommandResponse& r);

}  // namespace pavora::engine
