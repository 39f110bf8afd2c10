#include "base/base58.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace brisvane {

namespace {

int digit_value(char c) {
    const size_t at = kBase58Alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string base58_encode(std::span<const uint8_t> bytes) {
    const size_t zeros = static_cast<size_t>(std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }) -
                                             bytes.begin());
    // Base-58 digits of the rest, least significant first. log(256)/log(58)
    // is just under 1.37, so this many digits always suffice.
    std::vector<uint8_t> digits;
    digits.reserve((bytes.size() - zeros) * 137 / 100 + 1);
    for (size_t i = zeros; i < bytes.size(); ++i) {
        unsigned carry = bytes[i];
        for (uint8_t &d : digits) {
            carry += static_cast<unsigned>(d) << 8;
            d = static_cast<uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry > 0) {
            digits.push_back(static_cast<uint8_t>(carry % 58));
            carry /= 58;
        }
    }
    std::string text(zeros, '1');
    for (auto d = digits.rbegin(); d != digits.rend(); ++d) text.push_back(kBase58Alphabet[*d]);
    return text;
}

std::optional<std::vector<uint8_t>> base58_decode(std::string_view text) {
    size_t ones = 0;
    while (ones < text.size() && text[ones] == '1') ++ones;
    // Bytes of the value, least significant first.
    std::vector<uint8_t> value;
    value.reserve((text.size() - ones) * 733 / 1000 + 1);
    for (size_t i = ones; i < text.size(); ++i) {
        const int digit = digit_value(text[i]);
        if (digit < 0) return std::nullopt;
        unsigned carry = static_cast<unsigned>(digit);
        for (uint8_t &b : value) {
            carry += static_cast<unsigned>(b) * 58;
            b = static_cast<uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        while (carry > 0) {
            value.push_back(static_cast<uint8_t>(carry & 0xff));
            carry >>= 8;
        }
    }
    std::vector<uint8_t> bytes(ones, 0);
    bytes.insert(bytes.end(), value.rbegin(), value.rend());
    return bytes;
}

Result<> base58_check_digits(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return fail("provided string contained non-ascii character starting at byte " + std::to_string(i));
        if (digit_value(text[i]) < 0)
            return fail("provided string contained invalid character " + quoted_character(text, i) + " at byte " +
                        std::to_string(i));
    }
    return {};
}

Result<std::vector<uint8_t>> base58_decode_checked(std::string_view text) {
    if (auto digits = base58_check_digits(text); !digits) return pass(digits);
    // Every character is a digit now, so the plain decoder cannot refuse it.
    return *base58_decode(text);
}

}  // namespace brisvane
