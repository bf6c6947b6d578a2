#pragma once

namespace pavora {

// The backend's entry point: creates the shared state, sets up logging and the command table and
// runs either the window (default) or the headless stdio transport (--stdio). Returns the
// process exit status.
int run(int argc, char** argv);

}  // namespace pavora
