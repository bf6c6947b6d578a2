#pragma once

// Putting one file of the session's folder back as a snapshot holds it.

#include <optional>
#include <string>

#include "shell/changes/snapshot_store.hpp"

namespace pavora::shell::changes {

// Puts `path` back as `tree` holds it: written (with its kind and mode), or removed when the
// tree has no file there. Never follows a link at `path` (a link is replaced, not written
// through), nor one standing where a folder of `path` was: then nothing is touched. The error
// when it cannot.
std::optional<std::string> restore_path(SnapshotStore& store, const std::string& tree,
                                        const std::string& path);

}  // namespace pavora::shell::changes
