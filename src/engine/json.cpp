/*
 * Copies a JSON value recursively into a type whose objects sort their keys, then prints the copy,
 * so insertion order leaves no trace in the text.
 */
#include "engine/json.hpp"

#include <cstdint>

namespace pavora {
namespace {

// nlohmann::json keeps object keys in a std::map<std::string>, whose order is byte order.
nlohmann::json sorted_copy(const Json& v) {
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, item] : v.items()) out[k] = sorted_copy(item);
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : v) out.push_back(sorted_copy(item));
    return out;
  }
  // Numbers keep their kind, so an unsigned value above the int64 maximum is not squeezed through
  // a signed or floating type.
  switch (v.type()) {
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_unsigned:
      return v.get<std::uint64_t>();
    case Json::value_t::number_integer:
      return v.get<std::int64_t>();
    case Json::value_t::number_float:
      return v.get<double>();
    default:
      return nullptr;
  }
}

}  // namespace

std::string dump_sorted(const Json& value, int indent) {
  // The default handler would throw on invalid UTF-8.
  return sorted_copy(value).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pavora
