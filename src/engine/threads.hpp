#pragma once

#include <functional>
#include <string>

namespace pavora::engine {

// Runs `body` on a detached thread of its own. Anything the body throws is logged under `what`
// and ends the thread; nothing crosses the thread boundary. Returns false (and logs) when the
// thread cannot be created, in which case `body` never runs. The body must hold shared
// ownership of everything it touches: nobody joins it.
bool start_detached(std::string what, std::function<void()> body) noexcept;

}  // namespace pavora::engine
