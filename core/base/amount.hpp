// Decimal amounts: base units as unsigned 128-bit integers, converted to and
// from decimal text only at the edges. Exact: no rounding, no floating point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace brisvane {

// Same type as `unsigned __int128`, spelled so that -Wpedantic accepts it.
using u128 = __uint128_t;

inline constexpr u128 kU128Max = ~u128{0};

// 10^decimals. Errors: "too many decimals" above 38 (10^38 is the largest
// power of ten that fits).
[[nodiscard]] Result<u128> pow10(uint8_t decimals);

// Parses amount text typed by a user into base units. White space (Unicode
// White_Space) around the number is ignored; inside it, only ASCII digits and
// one '.' are allowed, with at most `decimals` digits after the point.
// Errors, in the order they are checked: "amount is empty",
// "invalid amount: <trimmed text>", "too many decimal places (max <d>)",
// "too many decimals", "number too large to fit in target type",
// "amount too large". Zero is accepted.
[[nodiscard]] Result<u128> parse_amount(std::string_view text, uint8_t decimals);

// The amount scaled by 10^decimals as decimal text, without trailing
// fractional zeros or a bare point: 1500000000000000000 with 18 gives "1.5".
// Above 38 decimals the amount is written unscaled.
std::string format_amount(u128 amount, uint8_t decimals);

// Plain decimal digits of the value: no sign, grouping or leading zeros.
std::string decimal_text(u128 value);

}  // namespace brisvane
