#pragma once

#include <nlohmann/json.hpp>

namespace pavora {

// Insertion-ordered JSON: records keep the key order they are built in, on disk, in results
// and in events. Objects that must be sorted are built in sorted order (or converted to
// nlohmann::json, whose objects sort by byte value).
using Json = nlohmann::ordered_json;

}  // namespace pavora
