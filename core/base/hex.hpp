// Hexadecimal text, as stored in the vault and the key file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/secret.hpp"

namespace brisvane {

// True for 0-9, a-f and A-F.
constexpr bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Lower-case hex of the bytes.
std::string hex_encode(std::span<const uint8_t> bytes);
// The same into a wiped buffer, for the text form of a secret.
[[nodiscard]] SecretString hex_encode_secret(std::span<const uint8_t> bytes);

// "0x" and two lower-case hex digits per byte; "0x" alone for no bytes, as
// a node takes data.
[[nodiscard]] std::string hex0x(std::span<const uint8_t> bytes);

// Decodes hex of either case. Errors: "Odd number of digits" (checked
// first), or "Invalid character 'g' at position 3" for the first bad one:
// the whole character that stands there (U+FFFD for bytes that are not
// UTF-8), and the byte offset where it begins.
// The result is held in a wiped buffer since some hex texts are secrets.
[[nodiscard]] Result<SecretBytes> hex_decode(std::string_view text);

// The same, but the length is judged in characters: "Odd number of digits"
// for an odd number of them (each UTF-8 sequence counts once, an ill-formed
// one too), else the first bad character as above, still at its byte offset.
// "12é" (three characters) is odd; "12é4" names the 'é' at 2. For
// text of ASCII bytes both read alike.
[[nodiscard]] Result<SecretBytes> hex_decode_characters(std::string_view text);

}  // namespace brisvane
