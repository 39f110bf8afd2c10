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
    };
    for (const auto &c : cases) {
        auto decoded = hex_decode(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error().render(), c.message);
    }
}

}  // namespace
}  // namespace brisvane
