// Base58 with the Bitcoin alphabet and no checksum, as Solana writes its
// addresses. Each leading zero byte is written as a leading "1".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace brisvane {

inline constexpr std::string_view kBase58Alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::string base58_encode(std::span<const uint8_t> bytes);

// The bytes of `text`; none when a character is outside the alphabet. The
// empty text decodes to no bytes.
[[nodiscard]] std::optional<std::vector<uint8_t>> base58_decode(std::string_view text);

// The same, telling what stopped it at the first character that is not a
// digit: "provided string contained invalid character 'c' at byte N", or for
// a byte above 0x7F "provided string contained non-ascii character starting
// at byte N" (N counted from 0).
[[nodiscard]] Result<std::vector<uint8_t>> base58_decode_checked(std::string_view text);

// The character check of base58_decode_checked alone, with its messages,
// for text that is refused anyway without being decoded.
[[nodiscard]] Result<> base58_check_digits(std::string_view text);

}  // namespace brisvane
