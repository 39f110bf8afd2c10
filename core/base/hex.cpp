#include "base/hex.hpp"

#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace brisvane {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a message shows the character escaped rather than as it is:
// controls, format characters, separators other than the space, surrogates,
// private-use and unassigned code points, and marks that would join the
// quote before them.
bool shown_escaped(UChar32 c) {
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    case U_SPACE_SEPARATOR: return c != ' ';
    default: return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
    }
}

// The whole character that starts at `at` (its complete UTF-8 sequence), in
// single quotes as a message shows it: printable characters as they are, the
// usual escapes, anything else as \u{..}. Bytes that are not UTF-8 show as
// U+FFFD, as everywhere else a message shows text it cannot read.
std::string quoted_char(std::string_view text, size_t at) {
    const std::string_view rest = text.substr(at, U8_MAX_LENGTH);
    int32_t length = 0;
    UChar32 c = 0;
    U8_NEXT(rest.data(), length, static_cast<int32_t>(rest.size()), c);
    if (c < 0) c = 0xFFFD;
    switch (c) {
    case '\t': return "'\\t'";
    case '\r': return "'\\r'";
    case '\n': return "'\\n'";
    case '\0': return "'\\0'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
    }
    char buf[16];
    if (shown_escaped(c)) {
        std::snprintf(buf, sizeof buf, "'\\u{%x}'", static_cast<unsigned>(c));
        return buf;
    }
    uint8_t utf8[U8_MAX_LENGTH];
    int32_t size = 0;
    U8_APPEND_UNSAFE(utf8, size, c);
    return "'" + std::string(reinterpret_cast<const char *>(utf8), static_cast<size_t>(size)) + "'";
}

[[nodiscard]] Error invalid_character(std::string_view text, size_t at) {
    return Error("Invalid character " + quoted_char(text, at) + " at position " + std::to_string(at));
}

// UTF-8 sequences in the text; an ill-formed one counts as one, as the
// U+FFFD that would show it.
size_t count_characters(std::string_view text) {
    size_t count = 0;
    const auto length = static_cast<int64_t>(text.size());
    for (int64_t i = 0; i < length; ++count) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        (void)c;
    }
    return count;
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
        if (hi < 0) return std::unexpected(invalid_character(text, i));
        int lo = digit_value(text[i + 1]);
        if (lo < 0) return std::unexpected(invalid_character(text, i + 1));
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

Result<SecretBytes> hex_decode_characters(std::string_view text) {
    if (count_characters(text) % 2 != 0) return fail("Odd number of digits");
    for (size_t i = 0; i < text.size(); ++i)
        if (digit_value(text[i]) < 0) return std::unexpected(invalid_character(text, i));
    // Every byte a digit: as many bytes as characters, an even number.
    return hex_decode(text);
}

}  // namespace brisvane
