#include "engine/shutdown.hpp"

#include <string>
#include <vector>

#include "engine/terminal.hpp"
#include "engine/timing.hpp"

namespace pavora::engine {

void stop_every_terminal(AppState& state) {
  std::vector<std::string> ids;
  std::vector<pty::Child> children;
  {
    std::lock_guard lock(state.ptys_mu);
    for (const auto& [id, entry] : state.ptys) {
      ids.push_back(id);
      std::lock_guard child_lock(entry.child->mu);
      children.push_back(entry.child->value);
    }
  }
  for (const auto& id : ids) kill_session_pty(state, id);
  // The SIGKILL for what ignores the hang-up goes out from a thread of the child's own; the
  // process must still be here when it does.
  const auto deadline = std::chrono::steady_clock::now() + kKillGrace + 1000ms;
  for (const auto& child : children) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !child.wait_gone(left)) break;
  }
}

}  // namespace pavora::engine
