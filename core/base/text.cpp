/*
 * Reads, checks and reshapes UTF-8 with ICU character properties. utf8_sequence is the decoder
 * under is_valid_utf8, utf8_fault and display_text. display_line and clean_symbol start from
 * display_text's output, so they see only whole, valid sequences. trim_white_space applies
 * white_space_length at both ends, and quoted_character uses shown_escaped to pick the form of one
 * character.
 */
#include "base/text.hpp"

#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace brisvane {

namespace {

// The most characters a token symbol keeps.
constexpr size_t kMaxSymbolChars = 16;

// Whether a message shows the character escaped rather than as it is:
// controls, format characters, separators other than the space, surrogates,
// private-use and unassigned code points, and marks that would join the
// quote before them.
bool shown_escaped(UChar32 c) {
    // u_charType gives the general category; the default branch catches marks with
    // Grapheme_Extend, such as combining accents, which would merge with the opening quote.
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    // Only U+0020 of the space separators shows as itself; U+00A0 and the others are escaped so
    // they cannot pass for a plain space.
    case U_SPACE_SEPARATOR: return c != ' ';
    default: return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
    }
}

}  // namespace

// i must lie inside s, because byte(i) is read unchecked. lo and hi narrow the first continuation
// byte for the lead bytes that could give overlong forms (E0, F0), surrogates (ED) or code points
// past U+10FFFF (F4).
Utf8Sequence utf8_sequence(std::string_view s, size_t i) {
    using Kind = Utf8Sequence::Kind;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {Kind::valid, 1};
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {Kind::invalid, 1};
    }
    for (size_t k = 1; k < len; ++k) {
        // Running out of bytes gives incomplete with the k bytes seen; "\xE2\x82" at 0 gives
        // {incomplete, 2}.
        if (i + k >= s.size()) return {Kind::incomplete, k};
        const unsigned char b = byte(i + k);
        const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        // A bad byte ends the sequence before it. In "\xE0\x80", 0x80 is below lo 0xA0, which
        // gives {invalid, 1}, so the 0x80 is judged on its own in the next pass.
        if (b < min || b > max) return {Kind::invalid, k};
    }
    return {Kind::valid, len};
}

// The loop stops once 16 characters are kept, and dropped controls do not count. Twenty letters
// give their first 16.
std::string clean_symbol(std::string_view bytes) {
    const std::string text = display_text(bytes);
    std::string symbol;
    size_t kept = 0;
    for (size_t i = 0; i < text.size() && kept < kMaxSymbolChars;) {
        // Whole and valid: display_text made every sequence so.
        const std::string_view sequence(text.data() + i, utf8_sequence(text, i).length);
        i += sequence.size();
        int32_t at = 0;
        UChar32 c = 0;
        U8_NEXT(sequence.data(), at, static_cast<int32_t>(sequence.size()), c);
        const auto category = static_cast<UCharCategory>(u_charType(c));
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) continue;
        symbol.append(sequence);
        ++kept;
    }
    return symbol;
}

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const Utf8Sequence sequence = utf8_sequence(bytes, i);
        if (sequence.kind != Utf8Sequence::Kind::valid) return false;
        i += sequence.length;
    }
    return true;
}

// Each pass of U8_NEXT moves i past one code point, or past one ill-formed run, and counts it as
// one character.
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

// Each invalid or incomplete sequence becomes one U+FFFD (EF BF BD), so "\xE2\x82" gives one
// replacement, not two.
std::string display_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const Utf8Sequence sequence = utf8_sequence(bytes, i);
        if (sequence.kind == Utf8Sequence::Kind::valid)
            out.append(bytes.substr(i, sequence.length));
        else
            out += "\xEF\xBF\xBD";
        i += sequence.length;
    }
    return out;
}

// Works byte by byte on display_text's output. Only C0 controls, DEL, the backslash and the
// two-byte C1 sequences (lead 0xC2, second byte below 0xA0) are rewritten; every other byte is
// copied.
std::string display_line(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::string text = display_text(bytes);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            // U+0080 to U+009F; display_text left only whole sequences, so
            // the byte after is a continuation byte.
            const auto low = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += hex[low >> 4];
            out += hex[low & 0xf];
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> utf8_fault(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = utf8_sequence(text, i);
        if (sequence.kind == Utf8Sequence::Kind::incomplete)
            return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        if (sequence.kind == Utf8Sequence::Kind::invalid)
            return "invalid utf-8 sequence of " + std::to_string(sequence.length) + " bytes from index " +
                   std::to_string(i);
        i += sequence.length;
    }
    return std::nullopt;
}

// Matches only the exact UTF-8 bytes of the listed characters. byte() gives 0 past the end, so a
// lone 0xC2 matches nothing and nothing is read out of range.
size_t white_space_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned b0 = byte(0), b1 = byte(1), b2 = byte(2);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    if (b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0)) return 2;                // U+0085, U+00A0
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;                  // U+1680
    if (b0 == 0xE2 && b1 == 0x80) {
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
        return 0;  // the rest of U+2000..U+203F, U+200B included, is not white space
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;                  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;                  // U+3000
    return 0;
}

// Leading white space is dropped one character at a time. At the end, the last 1, 2 or 3 bytes are
// tried, shortest first, as one whole white-space character. For "a\xE3\x80\x80", 1 and 2 fail and
// 3 bytes are cut.
std::string_view trim_white_space(std::string_view text) {
    while (const size_t n = white_space_length(text)) text.remove_prefix(n);
    for (;;) {
        size_t cut = 0;
        for (size_t n = 1; n <= 3 && n <= text.size() && cut == 0; ++n) {
            if (white_space_length(text.substr(text.size() - n)) == n) cut = n;
        }
        if (cut == 0) return text;
        text.remove_suffix(cut);
    }
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string quoted_character(std::string_view text, size_t at) {
    // Takes at most U8_MAX_LENGTH bytes from at, enough for one sequence. An ill-formed start
    // leaves c negative, and it is then shown as U+FFFD.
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
    // Surrogates were escaped above, so c is a scalar value here and the unchecked append writes 1
    // to 4 bytes.
    U8_APPEND_UNSAFE(utf8, size, c);
    return "'" + std::string(reinterpret_cast<const char *>(utf8), static_cast<size_t>(size)) + "'";
}

}  // namespace brisvane
