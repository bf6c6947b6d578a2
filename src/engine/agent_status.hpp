#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"

namespace pavora::engine {

// Starts following a newly started agent: announces "starting", settles it to "running" when it
// reports nothing within the grace, and notices when its process ends, whoever ended it.
// Returns the generation the output reader passes on with what it sees. Holds the state only
// weakly, so a process that outlives the application's state keeps nothing alive. For an agent
// on another machine (`remote_host`), an exit tells what went wrong there or on the way.
std::uint64_t follow_agent_status(const std::shared_ptr<AppHandle>& app,
                                  const std::shared_ptr<AppState>& state,
                                  const std::string& internal_id, Guarded<pty::Child>& child,
                                  std::optional<std::string> remote_host = std::nullopt);

}  // namespace pavora::engine
