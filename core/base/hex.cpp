#include "base/hex.hpp"

#include <cstdio>

namespace brisvane {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The offending byte as it is shown in a message: printable characters as
// they are, the usual escapes, anything else as \u{..}. Bytes above 0x7F
// are shown as the Latin-1 character of the same value.
std::string quoted_char(unsigned char b) {
    switch (b) {
    case '\t': return "'\\t'";
    case '\r': return "'\\r'";
    case '\n': return "'\\n'";
    case '\0': return "'\\0'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
    }
    char buf[16];
    if (b < 0x20 || (b >= 0x7F && b <= 0xA0) || b == 0xAD) {
        std::snprintf(buf, sizeof buf, "'\\u{%x}'", b);
        return buf;
    }
    if (b < 0x80) return std::string("'") + static_cast<char>(b) + "'";
    const char utf8[] = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F)), 0};
    return std::string("'") + utf8 + "'";
}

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

Result<SecretBytes> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return fail("Odd number of digits");
    SecretBytes out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = digit_value(text[i]);
        if (hi < 0)
            return fail("Invalid character " + quoted_char(static_cast<unsigned char>(text[i])) +
                        " at position " + std::to_string(i));
        int lo = digit_value(text[i + 1]);
        if (lo < 0)
            return fail("Invalid character " + quoted_char(static_cast<unsigned char>(text[i + 1])) +
                        " at position " + std::to_string(i + 1));
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

}  // namespace brisvane
