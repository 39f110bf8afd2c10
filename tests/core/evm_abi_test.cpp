// The ABI pieces of the ERC-20 calls: selectors, words and symbol answers.
#include "evm/evm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.hpp"
#include "hex_bytes.hpp"

namespace brisvane {
namespace {

// Builds one 32-byte big-endian ABI word from a u128. Only bytes 16 to 31 are filled, from index
// 31 upward, taking the low 8 bits of value and shifting it right by 8 each step; bytes 0 to 15
// stay zero. For example, 18 gives 0x12 in byte 31 and zeros elsewhere, while kU128Max gives
// sixteen zero bytes then sixteen 0xff bytes.
std::vector<uint8_t> word_of(u128 value) {
    std::vector<uint8_t> word(32, 0);
    for (int i = 31; i >= 16; --i, value >>= 8) word[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    return word;
}

// Joins the parts in the order given, with no padding between them, so multi-word answers can be
// assembled from words and padded text; an empty list gives an empty vector.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Gives the text's bytes with no terminator and no padding, for answers that are meant to end off
// a word boundary or to fill a word exactly.
std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Text padded with zero bytes to a whole number of words (at least one).
std::vector<uint8_t> padded(std::string_view text) {
    auto out = bytes_of(text);
    // Rounds the length up to a multiple of 32, with 32 as the minimum: 4 bytes become 32, 33
    // become 64, and an empty text still becomes one all-zero word.
    out.resize(std::max<size_t>(32, (out.size() + 31) / 32 * 32), 0);
    return out;
}

// An ABI-encoded string answer: offset 32, length, the padded bytes.
std::vector<uint8_t> abi_string(std::string_view text) {
    // The first word, 32, is the offset from the start of the answer to the length word, which
    // sits right after it; the length counts the text's bytes, not the padding. For example,
    // "WETH" gives 96 bytes: word 32, word 4, then "WETH" and 28 zero bytes.
    return concat({word_of(32), word_of(text.size()), padded(text)});
}

// Each expected selector is four bytes written as eight lowercase hex digits with no 0x, which is
// the form hex_encode gives; the signature is printed on failure so the failing case can be found.
TEST(EvmAbi, SelectorsOfPublishedSignatures) {
    struct Case { std::string_view signature, selector; };
    const Case cases[] = {
        {"balanceOf(address)", "70a08231"},
        {"decimals()", "313ce567"},
        {"symbol()", "95d89b41"},
        {"transfer(address,uint256)", "a9059cbb"},
        {"name()", "06fdde03"},
        {"totalSupply()", "18160ddd"},
        {"approve(address,uint256)", "095ea7b3"},
        {"allowance(address,address)", "dd62ed3e"},
        {"transferFrom(address,address,uint256)", "23b872dd"},
    };
    for (const auto &c : cases) EXPECT_EQ(hex_encode(abi_selector(c.signature)), c.selector) << c.signature;
}

// abi_u128 reads only the first 32 bytes, and the last good case shows that anything after them is
// ignored. The value must fit in the low 16 bytes of that word.
TEST(EvmAbi, U128Word) {
    struct Case { std::vector<uint8_t> answer; u128 value; };
    const u128 max = kU128Max;
    const Case good[] = {
        {word_of(0), 0},
        {word_of(18), 18},
        {word_of(max), max},
        {concat({word_of(1000000), padded("ignored after the first word")}), 1000000},
    };
    for (const auto &c : good) {
        const auto value = abi_u128(c.answer);
        // ASSERT rather than EXPECT so that *value is never read from an error.
        ASSERT_TRUE(value) << hex_encode(c.answer);
        EXPECT_TRUE(*value == c.value) << hex_encode(c.answer);
    }

    auto over = word_of(1);
    over[15] = 1;  // 2^128 + 1
    auto top = word_of(0);
    // Only the highest bit of the whole word is set, so the low half is zero, yet any set bit in
    // the high half is refused.
    top[0] = 0x80;
    struct Bad { std::vector<uint8_t> answer; std::string message; };
    // The empty answer and the 31-byte answer give the same error, so any answer under one word is
    // refused before its value is looked at.
    const Bad bad[] = {
        {{}, "short ABI word"},
        {std::vector<uint8_t>(31, 0), "short ABI word"},
        {over, "value exceeds 128 bits"},
        {top, "value exceeds 128 bits"},
    };
    for (const auto &c : bad) {
        const auto value = abi_u128(c.answer);
        ASSERT_FALSE(value) << hex_encode(c.answer);
        EXPECT_EQ(value.error().render(), c.message);
    }
}

TEST(EvmAbi, TransferCallData) {
    EvmAddress to{};
    to.fill(0x33);
    const auto data = erc20_transfer_data(to, 1);
    EXPECT_EQ(hex_encode(data), "a9059cbb" + std::string(24, '0') + std::string(40, '3') + std::string(62, '0') + "01");
    EXPECT_EQ(data.size(), 68u);

    const auto max = erc20_transfer_data(EvmAddress{}, kU128Max);
    EXPECT_EQ(hex_encode(max), "a9059cbb" + std::string(64, '0') + std::string(32, '0') + std::string(32, 'f'));
}

// In these cases an answer of exactly 32 bytes is read as a fixed word, up to its first zero byte,
// and a longer answer as offset, length and bytes. The text is then cleaned: control characters
// are dropped before the cut to 16 characters, and invalid UTF-8 becomes U+FFFD. Characters are
// counted, not bytes, so two three-byte characters plus fourteen letters make 16. The last case's
// offset word also has byte 16 set, which is 2^120 + 32; only its low 64 bits are used, which is
// 32.
TEST(EvmAbi, SymbolOfGoodAnswers) {
    struct Case { std::string name; std::vector<uint8_t> answer; std::string symbol; };
    // The break is the ninth of 21 characters. If the cut to 16 came first, the dropped break
    // would leave only 15 letters, so getting 16 letters shows that the drop happens first.
    auto twenty_with_break = abi_string("ABCDEFGH\nIJKLMNOPQRST");
    const Case cases[] = {
        {"fixed word", padded("USDC"), "USDC"},
        {"fixed word without a zero byte", bytes_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"), "ABCDEFGHIJKLMNOP"},
        {"fixed word, text after the first zero ignored", concat({bytes_of("MKR"), {0}, bytes_of("junk"),
                                                                  std::vector<uint8_t>(24, 0)}), "MKR"},
        {"dynamic", abi_string("WETH"), "WETH"},
        {"dynamic of twenty characters is cut to sixteen", abi_string("ABCDEFGHIJKLMNOPQRST"), "ABCDEFGHIJKLMNOP"},
        {"line break dropped before counting", twenty_with_break, "ABCDEFGHIJKLMNOP"},
        {"controls of both ranges dropped", abi_string("\tU\x7fS\xc2\x80" "D\xc2\x9f" "C\r"), "USDC"},
        {"U+00A0 is not a control", abi_string("A\xc2\xa0" "B"), "A\xc2\xa0" "B"},
        {"invalid UTF-8 becomes U+FFFD", abi_string("A\xff" "B\xe2\x82"), "A\xef\xbf\xbd" "B\xef\xbf\xbd"},
        {"multi-byte characters count once", abi_string("\xe2\x82\xac\xe2\x82\xac" "ABCDEFGHIJKLMNOPQ"),
         "\xe2\x82\xac\xe2\x82\xac" "ABCDEFGHIJKLMN"},
        {"offset beyond the first words", concat({word_of(64), padded("junk"), word_of(3), padded("DAI")}), "DAI"},
        {"string reaching the answer's last byte", concat({word_of(32), word_of(5), bytes_of("TOKEN")}), "TOKEN"},
        {"offset and length taken modulo 2^64 of their low half",
         concat({[] { auto w = word_of(32); w[16] = 1; return w; }(), word_of(2), padded("OK")}), "OK"},
    };
    for (const auto &c : cases) {
        const auto symbol = erc20_symbol_text(c.answer);
        // ASSERT so that *symbol is never read from an error; the error's text is shown for the
        // failing case.
        ASSERT_TRUE(symbol) << c.name << ": " << symbol.error().render();
        EXPECT_EQ(*symbol, c.symbol) << c.name;
    }
}

// Wrongly sized answers give "token has no symbol()", answers that clean down to nothing give
// "empty symbol", offsets or lengths that reach outside the answer give "bad symbol", and words
// over 128 bits pass on abi_u128's own message.
TEST(EvmAbi, SymbolOfBadAnswers) {
    // The length claims 100 bytes, but only 32 bytes of text follow the length word.
    auto length_100 = concat({word_of(32), word_of(100), padded("WETH")});
    // An offset of 2^64 - 1 fits the low 64 bits but points far past the 96-byte answer.
    auto huge_offset = concat({word_of(0xFFFFFFFFFFFFFFFFULL), word_of(4), padded("WETH")});
    auto offset_near_end = concat({word_of(40), word_of(0)});  // 40 + 32 > 64
    // A length of 2^64 - 1 after offset 32 would overflow a 64-bit end position, and the answer
    // must still be refused.
    auto huge_length = concat({word_of(32), word_of(0xFFFFFFFFFFFFFFFFULL), padded("WETH")});
    auto wide_offset = abi_string("WETH");
    // Byte 15 is the lowest byte of the offset word's high half, so the offset becomes 2^128 + 32.
    // Unlike a set byte 16, which is reduced modulo 2^64, this is refused as too wide.
    wide_offset[15] = 1;
    auto wide_length = abi_string("WETH");
    // The length word starts at byte 32, so byte 35 is the lowest byte of its high half, which has
    // the same effect on the length.
    wide_length[32 + 3] = 1;
    struct Case { std::string name; std::vector<uint8_t> answer; std::string message; };
    const Case cases[] = {
        {"no bytes", {}, "token has no symbol()"},
        {"one byte", {0x41}, "token has no symbol()"},
        {"31 bytes", std::vector<uint8_t>(31, 0x41), "token has no symbol()"},
        {"40 bytes", std::vector<uint8_t>(40, 0x41), "token has no symbol()"},
        {"63 bytes", std::vector<uint8_t>(63, 0), "token has no symbol()"},
        {"32 zero bytes", std::vector<uint8_t>(32, 0), "empty symbol"},
        {"fixed word of controls", padded("\n\t\x7f"), "empty symbol"},
        {"empty dynamic string", abi_string(""), "empty symbol"},
        {"length word says 100", length_100, "bad symbol"},
        {"offset past the end", huge_offset, "bad symbol"},
        {"length word past the end", offset_near_end, "bad symbol"},
        {"length that would wrap", huge_length, "bad symbol"},
        {"offset wider than 128 bits", wide_offset, "value exceeds 128 bits"},
        {"length wider than 128 bits", wide_length, "value exceeds 128 bits"},
    };
    for (const auto &c : cases) {
        const auto symbol = erc20_symbol_text(c.answer);
        // The streamed *symbol is only evaluated when the assertion fails, that is, when a value
        // was wrongly returned.
        ASSERT_FALSE(symbol) << c.name << " gave " << *symbol;
        EXPECT_EQ(symbol.error().render(), c.message) << c.name;
    }
}

}  // namespace
}  // namespace brisvane
