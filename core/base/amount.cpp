#include "base/amount.hpp"

#include "base/text.hpp"

namespace brisvane {

namespace {

constexpr uint8_t kMaxDecimals = 38;

bool all_ascii_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Digits only (checked by the caller). False when the value exceeds 2^128 - 1.
bool read_decimal(std::string_view digits, u128 &out) {
    u128 value = 0;
    for (char c : digits) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (kU128Max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace

Result<u128> pow10(uint8_t decimals) {
    if (decimals > kMaxDecimals) return fail("too many decimals");
    u128 result = 1;
    for (uint8_t i = 0; i < decimals; ++i) result *= 10;
    return result;
}

Result<u128> parse_amount(std::string_view text, uint8_t decimals) {
    // Unicode White_Space at both ends, the set phrases are split at.
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return fail("amount is empty");

    std::string_view whole = trimmed;
    std::string_view fraction;
    if (const size_t point = trimmed.find('.'); point != std::string_view::npos) {
        whole = trimmed.substr(0, point);
        fraction = trimmed.substr(point + 1);
    }
    if (!all_ascii_digits(whole) || !all_ascii_digits(fraction) || (whole.empty() && fraction.empty()))
        return fail("invalid amount: " + std::string(trimmed));

    if (fraction.size() > decimals)
        return fail("too many decimal places (max " + std::to_string(decimals) + ")");

    auto scale = pow10(decimals);
    if (!scale) return pass(scale);

    u128 whole_value = 0;
    if (!read_decimal(whole, whole_value)) return fail("number too large to fit in target type");
    u128 whole_units = 0;
    const bool whole_overflow = __builtin_mul_overflow(whole_value, *scale, &whole_units);

    // At most 38 fraction digits here, and the scaled fraction stays below
    // 10^decimals, so neither step can overflow.
    u128 fraction_value = 0;
    read_decimal(fraction, fraction_value);
    const u128 fraction_units =
        fraction_value * *pow10(static_cast<uint8_t>(decimals - fraction.size()));

    u128 total = 0;
    if (whole_overflow || __builtin_add_overflow(whole_units, fraction_units, &total))
        return fail("amount too large");
    return total;
}

std::string decimal_text(u128 value) {
    char buf[40];  // 2^128 - 1 has 39 digits
    char *end = buf + sizeof buf;
    char *p = end;
    do {
        *--p = static_cast<char>('0' + static_cast<unsigned>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(p, end);
}

std::string format_amount(u128 amount, uint8_t decimals) {
    const auto scale = pow10(decimals);
    if (!scale) return decimal_text(amount);
    const u128 remainder = amount % *scale;
    std::string out = decimal_text(amount / *scale);
    if (remainder == 0) return out;

    std::string fraction = decimal_text(remainder);
    fraction.insert(0, decimals - fraction.size(), '0');
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
    return out;
}

}  // namespace brisvane
