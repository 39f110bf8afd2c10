// RLP against the examples of the Ethereum wiki and yellow paper, and the
// boundaries of its short and long headers.
#include "evm/rlp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "hex_bytes.hpp"

namespace brisvane {
namespace {

// Copies the characters of text as bytes, with no terminator.
std::vector<uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

RlpItem text_item(std::string_view text) { return rlp_bytes(text_bytes(text)); }

// Encodes into an empty vector and gives lower-case hex, the form every expected value below is
// written in.
std::string encoded(const RlpItem &item) {
    std::vector<uint8_t> out;
    rlp_encode(item, out);
    return hex_encode(out);
}

TEST(Rlp, WikiExamples) {
    const std::string lorem = "Lorem ipsum dolor sit amet, consectetur adipisicing elit";
    // 56 is the first length past the 55-byte short form. The header therefore becomes b8 followed
    // by one length byte, 0x38.
    ASSERT_EQ(lorem.size(), 56u);
    struct Case { std::string_view name; RlpItem item; std::string hex; };
    const Case cases[] = {
        {"dog", text_item("dog"), "83646f67"},
        {"[cat, dog]", rlp_list({text_item("cat"), text_item("dog")}), "c88363617483646f67"},
        {"empty string", text_item(""), "80"},
        {"empty list", rlp_list({}), "c0"},
        {"integer 0", rlp_u128(0), "80"},
        {"byte 0x00", rlp_bytes(unhex("00")), "00"},
        {"byte 0x0f", rlp_bytes(unhex("0f")), "0f"},
        {"integer 15", rlp_u128(15), "0f"},
        {"bytes 0x0400", rlp_bytes(unhex("0400")), "820400"},
        {"integer 1024", rlp_u128(1024), "820400"},
        // The set-theoretic representation of three: [ [], [[]], [ [], [[]] ] ].
        {"three", rlp_list({rlp_list({}), rlp_list({rlp_list({})}), rlp_list({rlp_list({}), rlp_list({rlp_list({})})})}),
         "c7c0c1c0c3c0c1c0"},
        {"56-byte string", text_item(lorem), "b838" + hex_encode(text_bytes(lorem))},
    };
    // rlp_u128(0) encodes as the empty string (80), not as the byte 00. A single byte below 0x80,
    // such as 0x0f, stands as its own encoding.
    for (const auto &c : cases) EXPECT_EQ(encoded(c.item), c.hex) << c.name;
}

// Each case gives the header expected for a string of those bytes. The payload is appended only
// when the string is not a lone byte below 0x80.
TEST(Rlp, StringHeaderBoundaries) {
    struct Case { std::vector<uint8_t> bytes; std::string head; };
    const Case cases[] = {
        {{0x00}, "00"},
        {{0x7f}, "7f"},
        {{0x80}, "81"},
        {{0xff}, "81"},
        {std::vector<uint8_t>(2, 0x01), "82"},
        {std::vector<uint8_t>(55, 0xAB), "b7"},
        {std::vector<uint8_t>(56, 0xAB), "b838"},
        {std::vector<uint8_t>(255, 0xAB), "b8ff"},
        {std::vector<uint8_t>(256, 0xAB), "b90100"},
        {std::vector<uint8_t>(65536, 0xAB), "ba010000"},
    };
    for (const auto &c : cases) {
        const std::string out = encoded(rlp_bytes(c.bytes));
        // 0x80 and 0xff are single bytes but take the header 81 because they are not below 0x80.
        // Every other string is header plus bytes.
        const bool single = c.bytes.size() == 1 && c.bytes[0] < 0x80;
        const std::string expected = single ? c.head : c.head + hex_encode(c.bytes);
        EXPECT_EQ(out, expected) << c.bytes.size() << " bytes";
    }
}

TEST(Rlp, ListHeaderBoundaries) {
    // A list of n items of one byte each has an n-byte payload.
    const std::pair<size_t, std::string> cases[] = {{0, "c0"}, {1, "c1"}, {55, "f7"}, {56, "f838"}, {256, "f90100"}};
    for (const auto &[count, head] : cases) {
        // A one-byte item 0x01 encodes as itself, so n items make an n-byte payload. For example,
        // 56 items give f8 38 followed by 56 bytes.
        std::vector<RlpItem> items(count, rlp_bytes(unhex("01")));
        std::string body;
        for (size_t i = 0; i < count; ++i) body += "01";
        EXPECT_EQ(encoded(rlp_list(std::move(items))), head + body) << count << " items";
    }
    // Nested lists carry their own headers inside the outer payload.
    EXPECT_EQ(encoded(rlp_list({rlp_list({text_item("a")}), rlp_u128(0)})), "c3c16180");
}

// A length of 55 or less is one byte, base plus length. A longer length is base + 55 + (number of
// length bytes), followed by the length big-endian. For example, 1024 is 04 00, two bytes, so the
// header is 0x80 + 55 + 2 = b9 followed by 0400.
TEST(Rlp, HeaderOfEveryLengthWidth) {
    struct Case { uint64_t length; uint8_t base; std::string hex; };
    const Case cases[] = {
        {0, 0x80, "80"},
        {55, 0x80, "b7"},
        {56, 0x80, "b838"},
        {1024, 0x80, "b90400"},
        {0xFFFFFF, 0xC0, "faffffff"},
        {uint64_t{1} << 32, 0x80, "bc0100000000"},
        {UINT64_MAX, 0x80, "bfffffffffffffffff"},
        {UINT64_MAX, 0xC0, "ffffffffffffffffff"},
    };
    for (const auto &c : cases) {
        // The leading 0xEE checks that rlp_header appends after existing bytes and does not
        // overwrite them.
        std::vector<uint8_t> out{0xEE};  // appended after what is there
        rlp_header(c.length, c.base, out);
        EXPECT_EQ(hex_encode(out), "ee" + c.hex) << c.length;
    }
}

TEST(Rlp, IntegersInMinimalForm) {
    struct Case { u128 value; std::string hex; };
    const Case cases[] = {
        {0, "80"},
        {1, "01"},
        {127, "7f"},
        {128, "8180"},
        {256, "820100"},
        {1024, "820400"},
        {21000, "825208"},
        {kU128Max, "90" + std::string(32, 'f')},
    };
    // Integers drop their leading zero bytes. 127 fits a single byte with no header, 128 needs
    // header 81, and 21000 is 0x5208, so the result is 82 52 08.
    for (const auto &c : cases) EXPECT_EQ(encoded(rlp_u128(c.value)), c.hex);

    // rlp_uint trims leading zero bytes from a big-endian number. An all-zero or empty input gives
    // no bytes. Inner zeros stay, and 0x80 stays as a bare value byte.
    EXPECT_EQ(hex_encode(rlp_uint(unhex("000000"))), "");
    EXPECT_EQ(hex_encode(rlp_uint(unhex(""))), "");
    EXPECT_EQ(hex_encode(rlp_uint(unhex("0000010002"))), "010002");
    EXPECT_EQ(hex_encode(rlp_uint(unhex("80"))), "80");
}

}  // namespace
}  // namespace brisvane
