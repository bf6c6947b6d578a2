#pragma once

// Base64 (RFC 4648, standard alphabet, padded): how bytes that are not text, such as a file
// name that is not valid UTF-8, travel in JSON and come back unchanged.

#include <optional>
#include <string>
#include <string_view>

namespace pavora::engine {

std::string base64_encode(std::string_view bytes);
// The bytes, or nullopt for anything but canonical padded base64 (no spaces, no line breaks,
// unused bits zero), so one name has exactly one spelling.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace pavora::engine
