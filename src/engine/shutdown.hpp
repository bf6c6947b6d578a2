#pragma once

#include "engine/app_state.hpp"

namespace pavora::engine {

// At exit: stops every terminal in the table (sessions and tasks) the way a single stop does,
// then waits until each process group is gone or has been sent its SIGKILL, so quitting leaves
// no process of any terminal behind. Bounded by the kill grace plus a margin. Main thread; takes
// ptys_mu briefly.
void stop_every_terminal(AppState& state);

}  // namespace pavora::engine
