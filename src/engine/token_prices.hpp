#pragma once

// The optional prices that turn token counts into a cost estimate, as the "token_prices" setting
// holds them: an empty object (no prices) or all three prices, in currency units per million
// tokens. The page does the arithmetic; the backend only keeps what it is given sound.

#include <string>
#include <string_view>

#include "engine/json.hpp"

namespace pavora::engine {

inline constexpr std::string_view kTokenPricesSetting = "token_prices";

// Far above any real price; a bigger number is a typing slip, not a price.
inline constexpr double kMaxTokenPrice = 1'000'000;

// Why `value` cannot be the token prices ("" when it can).
std::string token_prices_problem(const Json& value);

}  // namespace pavora::engine
