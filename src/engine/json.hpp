#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace pavora {

// Insertion-ordered JSON: records keep the key order they are built in, on disk, in results
// and in events. Objects that must be sorted are built in sorted order (or converted to
// nlohmann::json, whose objects sort by byte value).
using Json = nlohmann::ordered_json;

// Text of `value` with the keys of every object in byte order, whatever order it was built in;
// `indent` as for dump (-1: compact). Invalid UTF-8 in strings becomes U+FFFD.
std::string dump_sorted(const Json& value, int indent);

}  // namespace pavora
