/*
 * Encodes bytes as two lower-case digits each, into a plain or a wiped string, and decodes hex of
 * either case into a wiped buffer. Both decoders report the first bad character by its byte
 * offset; hex_decode_characters counts characters and checks every byte before handing the text to
 * hex_decode.
 */
#include "base/hex.hpp"

#include "base/text.hpp"

namespace brisvane {

namespace {

// Indexed by a nibble, 0 to 15.
constexpr char kDigits[] = "0123456789abcdef";

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[nodiscard]] Error invalid_character(std::string_view text, size_t at) {
    return Error("Invalid character " + quoted_character(text, at) + " at position " + std::to_string(at));
}

// High nibble first: 0xA7 gives 'a' (0xA7 >> 4 = 10), then '7' (0xA7 & 0x0F = 7).
template <class Out> Out encode(std::span<const uint8_t> bytes) {
    Out out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

}  // namespace

std::string hex_encode(std::span<const uint8_t> bytes) { return encode<std::string>(bytes); }

SecretString hex_encode_secret(std::span<const uint8_t> bytes) { return encode<SecretString>(bytes); }

std::string hex0x(std::span<const uint8_t> bytes) { return "0x" + hex_encode(bytes); }

Result<SecretBytes> hex_decode(std::string_view text) {
    // Tested before any digit, so "abc" is reported as odd, not by character.
    if (text.size() % 2 != 0) return fail("Odd number of digits");
    SecretBytes out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = digit_value(text[i]);
        if (hi < 0) return std::unexpected(invalid_character(text, i));
        int lo = digit_value(text[i + 1]);
        if (lo < 0) return std::unexpected(invalid_character(text, i + 1));
        // '4' then 'f' gives 4 << 4 | 15 = 0x4F.
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

Result<SecretBytes> hex_decode_characters(std::string_view text) {
    if (count_characters(text) % 2 != 0) return fail("Odd number of digits");
    // "12é4" is four characters but five bytes: the count passes, and this scan names the 'é' at
    // 2.
    for (size_t i = 0; i < text.size(); ++i)
        if (digit_value(text[i]) < 0) return std::unexpected(invalid_character(text, i));
    // Every byte a digit: as many bytes as characters, an even number.
    return hex_decode(text);
}

}  // namespace brisvane
