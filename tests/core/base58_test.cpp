/*
 * Checks the Base58 codec on byte vectors given as hex. Encoding and decoding must invert each
 * other, leading zero bytes map to leading '1' characters, and decoding refuses anything outside
 * the 58-character alphabet. The checked decoder must name the first bad byte and its offset. A
 * sweep over lengths 0 to 64 catches mistakes that depend on length.
 */
#include "base/base58.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.hpp"
#include "hex_bytes.hpp"

namespace brisvane {
namespace {

TEST(Base58, PublishedVectorsRoundTrip) {
    struct Case { std::string_view hex, text; };
    const Case cases[] = {
        {"", ""},
        {"61", "2g"},
        {"626262", "a3gV"},
        {"636363", "aPEr"},
        {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
        {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
        {"516b6fcd0f", "ABnLTmg"},
        {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
        {"572e4794", "3EFU7m"},
        {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
        {"10c8511e", "Rt5zm"},
        {"00000000000000000000", "1111111111"},
        {"000111d38e5fc9071ffcd20b4a763cc9ae4f252bb4e48fd66a835e252ada93ff480d6dd43dc62a641155a5",
         "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"},
        // Solana's token program: a 32-byte key.
        {"06ddf6e1d765a193d9cbe146ceeb79ac1cb485ed5f5b37913a8cf5857eff00a9",
         "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"},
    };
    // Each vector is tested in both directions, so the decoder must also restore leading zero
    // bytes exactly.
    for (const auto &c : cases) {
        const auto bytes = unhex(c.hex);
        EXPECT_EQ(base58_encode(bytes), c.text) << c.hex;
        const auto decoded = base58_decode(c.text);
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(*decoded, bytes) << c.text;
    }
}

TEST(Base58, LeadingZeroBytesAreLeadingOnes) {
    for (size_t zeros = 0; zeros <= 4; ++zeros) {
        std::vector<uint8_t> bytes(zeros, 0);
        bytes.push_back(0x39);
        bytes.push_back(0x00);  // an inner zero is part of the number
        const std::string text = base58_encode(bytes);
        EXPECT_EQ(text, std::string(zeros, '1') + "5Lb") << zeros;
        EXPECT_EQ(base58_decode(text).value(), bytes) << zeros;
    }
    // With only zero bytes no number is left, so 32 zero bytes become exactly 32 '1's, and decode
    // back to them.
    EXPECT_EQ(base58_encode(std::vector<uint8_t>(32, 0)), std::string(32, '1'));
    EXPECT_EQ(base58_decode(std::string(32, '1')).value(), std::vector<uint8_t>(32, 0));
    // A "1" after another digit is a zero digit, not a zero byte.
    EXPECT_EQ(base58_decode("21").value(), std::vector<uint8_t>{58});
}

TEST(Base58, RejectsCharactersOutsideTheAlphabet) {
    // Whitespace, the four letters the alphabet leaves out, non-ASCII bytes and an embedded NUL
    // are all refused, not skipped. The NUL case is built with an explicit length so the literal
    // does not cut it off.
    for (std::string_view text : std::initializer_list<std::string_view>{"0", "O", "I", "l", "abc0", "ab c", " abc", "abc\n", "+", "a\xc3\xa9",
                                  std::string_view("ab\0c", 4)}) {
        EXPECT_FALSE(base58_decode(text)) << text;
    }
}

TEST(Base58, CheckedDecoderNamesTheFirstBadCharacter) {
    struct Case { std::string text, message; };
    // Printable ASCII is quoted as itself and control characters as an escape. Any byte of 0x80 or
    // above gets the non-ASCII message with that byte's offset, and no character is shown.
    const Case cases[] = {
        {"abc0", "provided string contained invalid character '0' at byte 3"},
        {"0abc", "provided string contained invalid character '0' at byte 0"},
        {"11l", "provided string contained invalid character 'l' at byte 2"},
        {"ab c", "provided string contained invalid character ' ' at byte 2"},
        {"ab\n", "provided string contained invalid character '\\n' at byte 2"},
        {std::string("a\x01", 2), "provided string contained invalid character '\\u{1}' at byte 1"},
        {"a\xc3\xa9" "b", "provided string contained non-ascii character starting at byte 1"},
        // The first offending character decides, whichever kind it is.
        {"aI\xc3\xa9", "provided string contained invalid character 'I' at byte 1"},
        {"a\xff" "0", "provided string contained non-ascii character starting at byte 1"},
    };
    for (const auto &c : cases) {
        const auto decoded = base58_decode_checked(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error().render(), c.message);
    }
    // Three leading '1's give three zero bytes before the "2g" value from the vector table.
    EXPECT_EQ(base58_decode_checked("1112g").value(), (std::vector<uint8_t>{0, 0, 0, 0x61}));
    EXPECT_TRUE(base58_decode_checked("").value().empty());
}

TEST(Base58, RoundTripsEveryLengthUpTo64) {
    std::vector<uint8_t> bytes;
    for (size_t n = 0; n <= 64; ++n) {
        const std::string text = base58_encode(bytes);
        EXPECT_EQ(base58_decode(text).value(), bytes) << n;
        // Each byte is appended after the encode, so the loop covers lengths 0 through 64. The
        // byte for n = 0 is zero, so every vector from length 1 on starts with a zero byte, and
        // the later bytes change pattern with n modulo 3.
        bytes.push_back(static_cast<uint8_t>(n * 97 + (n % 3 == 0 ? 0 : 211)));
    }
}

}  // namespace
}  // namespace brisvane
