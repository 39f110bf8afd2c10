#include "base/hex.hpp"

#include <gtest/gtest.h>

namespace brisvane {
namespace {

TEST(Hex, RoundTripsAndAcceptsEitherCase) {
    const uint8_t bytes[] = {0x00, 0x7f, 0xab, 0xff};
    EXPECT_EQ(hex_encode(bytes), "007fabff");
    EXPECT_EQ(hex_encode_secret(bytes).view(), "007fabff");
    for (auto text : {"007fabff", "007FABFF", "007fAbFf"}) {
        auto decoded = hex_decode(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(SecretBytes(std::begin(bytes), std::end(bytes)), *decoded);
    }
    EXPECT_TRUE(hex_decode("").value().empty());
}

TEST(Hex, DecoderMessages) {
    struct Case { std::string text, message; };
    const Case cases[] = {
        {"abc", "Odd number of digits"},
        {"zz1", "Odd number of digits"},  // length is checked before any character
        {"abcg", "Invalid character 'g' at position 3"},
        {"g0", "Invalid character 'g' at position 0"},
        {"0 ", "Invalid character ' ' at position 1"},
        {"0\n", "Invalid character '\\n' at position 1"},
        {std::string("0\x01", 2), "Invalid character '\\u{1}' at position 1"},
        {"0x12", "Invalid character 'x' at position 1"},
        // The whole character that stands there; the position counts bytes.
        {"012\xC3\xA9" "0", "Invalid character '\xC3\xA9' at position 3"},                 // é
        {"\xC3\xA9", "Invalid character '\xC3\xA9' at position 0"},
        {"00\xF0\x9F\x98\x80", "Invalid character '\xF0\x9F\x98\x80' at position 2"},       // a 4-byte emoji
        {"0\xF0\x9F\x98\x80" "0", "Invalid character '\xF0\x9F\x98\x80' at position 1"},
        {"00az", "Invalid character 'z' at position 3"},
        {"0\xCC\x81" "0", "Invalid character '\\u{301}' at position 1"},                 // combining acute
        {"0\xC2\xA0" "0", "Invalid character '\\u{a0}' at position 1"},                  // no-break space
        {"0\xE2\x80\x8B", "Invalid character '\\u{200b}' at position 1"},                // zero-width space
        {"0\x7F", "Invalid character '\\u{7f}' at position 1"},
        // Bytes that are not UTF-8 show as U+FFFD.
        {"0\xFF", "Invalid character '\xEF\xBF\xBD' at position 1"},
        {"0\xC3", "Invalid character '\xEF\xBF\xBD' at position 1"},                        // cut short
        {"00\xE2\x82", "Invalid character '\xEF\xBF\xBD' at position 2"},
    };
    for (const auto &c : cases) {
        auto decoded = hex_decode(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error().render(), c.message);
    }
}

// Node answers are judged by characters: the parity first, then the first
// character that is not a digit, named at its byte offset.
TEST(Hex, DecoderCountingCharacters) {
    struct Case { std::string text, message; };
    const Case cases[] = {
        {"12\xC3\xA9", "Odd number of digits"},                                      // 3 characters, 4 bytes
        {"12\xC3\xA9" "4", "Invalid character '\xC3\xA9' at position 2"},             // 4 characters, 5 bytes
        {"\xC3\xA9", "Odd number of digits"},
        {"\xC3\xA9" "0", "Invalid character '\xC3\xA9' at position 0"},
        {"00\xF0\x9F\x98\x80", "Odd number of digits"},                              // 3 characters, 6 bytes
        {"0\xF0\x9F\x98\x80", "Invalid character '\xF0\x9F\x98\x80' at position 1"},  // 2 characters, 5 bytes
        {"0\xCC\x81", "Invalid character '\\u{301}' at position 1"},                  // combining acute
        // An ill-formed sequence counts once, as the U+FFFD that shows it.
        {"0\xFF", "Invalid character '\xEF\xBF\xBD' at position 1"},
        {"0\xFF" "0", "Odd number of digits"},
        {"0\xE2\x82", "Invalid character '\xEF\xBF\xBD' at position 1"},              // cut short
        {"\xFF\xFF\xFF", "Odd number of digits"},
        // ASCII text: as hex_decode reads it.
        {"abc", "Odd number of digits"},
        {"zz1", "Odd number of digits"},
        {"abcg", "Invalid character 'g' at position 3"},
        {"0x12", "Invalid character 'x' at position 1"},
        {"0\n", "Invalid character '\\n' at position 1"},
    };
    for (const auto &c : cases) {
        auto decoded = hex_decode_characters(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error().render(), c.message) << c.text;
    }
    const uint8_t bytes[] = {0x00, 0x7f, 0xab, 0xff};
    EXPECT_EQ(hex_decode_characters("007fAbFf").value(), SecretBytes(std::begin(bytes), std::end(bytes)));
    EXPECT_TRUE(hex_decode_characters("").value().empty());
}

}  // namespace
}  // namespace brisvane
