// Text as the wallet meets it: UTF-8 checks, a safe display form of any
// bytes, and the Unicode white space at which phrases are split and typed
// names, addresses and amounts are trimmed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brisvane {

// Shows a path (any bytes) as text: invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string display_text(std::string_view bytes);

// display_text kept to one line, for a message that names a path: no name
// can break the line or steer a terminal. A line feed is written "\n", a
// carriage return "\r", a tab "\t", another control character "\x1b" (C0
// and DEL) or "\u009b" (C1), and a backslash "\\".
[[nodiscard]] std::string display_line(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The characters in the text: its UTF-8 sequences, an ill-formed one counted
// as one, as the U+FFFD that would show it.
[[nodiscard]] size_t count_characters(std::string_view text);

// The UTF-8 sequence that starts at bytes[at]: whole and valid, cut short by
// a byte that cannot follow (or cannot start one), or cut short by the end of
// the bytes. A bad sequence spans its longest valid-looking prefix, at least
// one byte, as Unicode advises for substitution.
struct Utf8Sequence {
    enum class Kind { valid, invalid, incomplete };
    Kind kind;
    size_t length;
};
[[nodiscard]] Utf8Sequence utf8_sequence(std::string_view bytes, size_t at);

// Where a byte string stops being UTF-8, described as an error's cause:
// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte
// sequence from index I". Nothing when it is all UTF-8.
[[nodiscard]] std::optional<std::string> utf8_fault(std::span<const uint8_t> bytes);

// A token symbol as the wallet shows it, from any bytes (a contract's answer,
// a hand-edited settings.json): read as UTF-8 with every invalid sequence
// U+FFFD, without the control and format characters (Unicode general
// categories Cc and Cf: the C0 and C1 controls, the bidirectional controls,
// the zero-width characters), cut after the 16th character kept. U+FFFD is
// kept. Empty when nothing is left.
[[nodiscard]] std::string clean_symbol(std::string_view bytes);

// True when `text` starts with one of the white-space characters at which
// phrases are split and addresses trimmed: U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
// Gives the character's length in UTF-8 bytes, 0 when it is none of them.
[[nodiscard]] size_t white_space_length(std::string_view text);

// `text` without the white space above at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The text with A-Z made a-z; every other byte as it is.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// The whole character that starts at text[at] (its complete UTF-8 sequence)
// in single quotes, as a message names a character it refuses: printable
// characters as they are; tab, carriage return, line feed, NUL, the quote
// and the backslash as \t \r \n \0 \' \\; controls, format characters,
// separators other than the space, surrogates, private-use and unassigned
// code points and marks that would join the quote before them as \u{..}
// (lower-case hex). Bytes that are not UTF-8 show as U+FFFD, as everywhere
// else a message shows text it cannot read.
[[nodiscard]] std::string quoted_character(std::string_view text, size_t at);

}  // namespace brisvane
