#pragma once

#include <iosfwd>
#include <memory>

#include "engine/app_state.hpp"

namespace pavora::shell {

// `pavora --stdio`: the command table and the events over standard input and output, one JSON
// object a line, no window. Runs the window-independent setup step first, then serves until end
// of input or quit_app. Returns the exit status.
int run_stdio(const std::shared_ptr<engine::AppState>& state, std::istream& in, std::ostream& out);

}  // namespace pavora::shell
