/*
 * Checks a token price setting and returns a message for the first problem found, or an empty
 * string when it is acceptable. An empty object passes; otherwise all three prices must be
 * present, numeric and within range.
 */
#include "engine/token_prices.hpp"

#include <array>
#include <cmath>

namespace pavora::engine {
namespace {

constexpr std::array<std::string_view, 3> kPriceKeys = {"input", "cached_input", "output"};
// Names from outside are quoted in errors only this far.
constexpr std::size_t kQuotedNameCap = 40;

bool known_price(std::string_view key) {
  for (auto known : kPriceKeys) {
    if (known == key) return true;
  }
  return false;
}

// Cut on a character boundary, so that the message stays valid UTF-8.
std::string shortened_name(std::string_view name) {
  if (name.size() <= kQuotedNameCap) return std::string(name);
  // name[cut] is the first byte dropped: a two-byte character at bytes 39 and 40 moves the cut
  // back to 39, so it goes whole.
  std::size_t cut = kQuotedNameCap;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut)) + "…";
}

}  // namespace

std::string token_prices_problem(const Json& value) {
  const std::string setting(kTokenPricesSetting);
  if (!value.is_object()) return setting + " must be an object";
  if (value.empty()) return "";
  // Comes before the search for missing prices, so a misspelt key is reported by name.
  for (const auto& [key, price] : value.items()) {
    if (!known_price(key)) return setting + " has no price named " + shortened_name(key);
  }
  for (auto key : kPriceKeys) {
    const std::string name = setting + "." + std::string(key);
    auto it = value.find(key);
    if (it == value.end()) return setting + " needs input, cached_input and output together";
    if (!it->is_number()) return name + " must be a number";
    const double price = it->get<double>();
    // NaN compares false against both limits and would pass without isfinite.
    if (!std::isfinite(price) || price < 0) return name + " must not be negative";
    if (price > kMaxTokenPrice) return name + " is more than 1000000 per million tokens";
  }
  return "";
}

}  // namespace pavora::engine
