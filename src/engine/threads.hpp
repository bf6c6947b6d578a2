#pragma once

#include <functional>
#include <string>

namespace pavora::engine {

// Runs `body` on a detached thread of its own. Anything the body throws is logged under `what`
// and ends the thread; nothing crosses the thread boundary. Returns false (and logs) when the
// thread cannot be created, in which case `body` never runs. The body must hold shared
// ownership of everything it touches: nobody joins it.
bool start_detached(std::string what, std::function<void()> body) noexcept;

// Lowers the calling thread's scheduling priority, for threads that move bulk data (terminal
// output) in a process whose other threads answer someone waiting (commands, the window): on a
// busy machine the scheduler then runs those first, instead of leaving an answer behind a turn
// of every busy reader, and a reader woken by such a thread does not take its place at once.
// Throughput is kept: the work is the same, only who goes first changes.
// Best effort; cannot be undone by the thread.
void lower_thread_priority() noexcept;

}  // namespace pavora::engine
