// The pieces of the balance list that need no node: rows, Solana holdings
// read from a node's answer, mint symbols and the result's JSON.
#include "portfolio/portfolio.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "page_json.hpp"

#include <string>
#include <vector>

namespace brisvane {
namespace {

using nlohmann::json;

// A mint of real length, used both inside token accounts and as input to mint_symbol; the expected
// symbol shows its first and last four characters.
const std::string kMint = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";  // 44 characters

// One element of a jsonParsed "getTokenAccountsByOwner" answer.
json token_account(const json &mint, const json &amount, const json &decimals) {
    // Builds a fixed account from a template and adds mint, amount and decimals with JSON Patch
    // "add" operations. Each can therefore be any JSON value, such as null, a number, an array or
    // an object, to test how token_holdings treats wrong types.
    return json::parse(R"({"pubkey": "11111111111111111111111111111111", "account": {"data": {"program": "spl-token",
        "parsed": {"type": "account", "info": {"isNative": false, "owner": "x", "state": "initialized",
        "tokenAmount": {"uiAmount": 0.0, "uiAmountString": "0"}}}, "space": 165}, "executable": false,
        "lamports": 2039280, "owner": "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"}})")
        .patch(json::array({
            {{"op", "add"}, {"path", "/account/data/parsed/info/mint"}, {"value", mint}},
            {{"op", "add"}, {"path", "/account/data/parsed/info/tokenAmount/amount"}, {"value", amount}},
            {{"op", "add"}, {"path", "/account/data/parsed/info/tokenAmount/decimals"}, {"value", decimals}},
        }));
}

// Wraps the elements as a node answer does, as an array under "value" next to "context";
// token_holdings reads that array.
json answer(std::vector<json> elements) {
    return json{{"context", {{"slot", 1}}}, {"value", json(std::move(elements))}};
}

// The fourth member holds the raw integer digits and the fifth the scaled amount with trailing
// zeros dropped: 1500000000000000000 at 18 decimals gives "1.5", and 1 at 6 decimals gives
// "0.000001". The last row checks that 2^128 − 1 keeps all of its digits, even with 200 decimals.
TEST(PortfolioRows, BalanceRow) {
    EXPECT_EQ(balance_row("ETH", std::nullopt, 18, 1500000000000000000ULL),
              (AssetBalance{"ETH", std::nullopt, 18, "1500000000000000000", "1.5", std::nullopt}));
    EXPECT_EQ(balance_row("USDC", "0xabc", 6, 1), (AssetBalance{"USDC", "0xabc", 6, "1", "0.000001", std::nullopt}));
    EXPECT_EQ(balance_row("X", std::nullopt, 0, 0), (AssetBalance{"X", std::nullopt, 0, "0", "0", std::nullopt}));
    EXPECT_EQ(balance_row("BIG", std::nullopt, 200, kU128Max).amount, "340282366920938463463374607431768211455");
}

// Holdings come out in the answer's order, one per account, and accounts with the same mint stay
// separate. A single leading "+" is accepted, and 2^128 − 1 is taken whole.
TEST(PortfolioRows, HoldingsInTheNodesOrder) {
    const auto holdings = token_holdings(answer({
        token_account(kMint, "1", 6),
        token_account("Mint2", "+25", 9),
        token_account(kMint, "340282366920938463463374607431768211455", 0),
        token_account(kMint, "7", 0),
    }));
    const std::vector<SolanaHolding> expected = {
        {1, kMint, 6}, {25, "Mint2", 9}, {kU128Max, kMint, 0}, {7, kMint, 0}};
    EXPECT_EQ(holdings, expected);
}

// An amount is taken only as a string of ASCII digits with at most one leading "+", nonzero and at
// most 2^128 − 1. Zero, signs, spaces, exponents, hex, other digit scripts, overflow and any
// non-string JSON value drop the account.
TEST(PortfolioRows, UnreadableOrZeroAmountsAreSkipped) {
    const json bad_amounts[] = {
        "0", "000", "+0", "", "+", "-1", "1.5", " 1", "1 ", "1e3", "0x10", "++1", "\xD9\xA1",  // Arabic-Indic one
        "340282366920938463463374607431768211456",                                              // 2^128
        "99999999999999999999999999999999999999999",
        5, 1.0, nullptr, true, json::array({"1"}), json::object(),
    };
    for (const auto &amount : bad_amounts)
        EXPECT_TRUE(token_holdings(answer({token_account(kMint, amount, 6)})).empty()) << amount.dump();
    // Elements that do not have the path at all.
    EXPECT_TRUE(token_holdings(answer({json(nullptr), json(1), json("x"), json::array(), json::object(),
                                       json{{"account", {{"data", "base64 text"}}}}}))
                    .empty());
    // Leading zeros are digits like any other.
    EXPECT_EQ(token_holdings(answer({token_account(kMint, "0010", 2)})),
              (std::vector<SolanaHolding>{{10, kMint, 2}}));
}

// A mint that is not a string becomes "", and decimals keep only the low eight bits of an unsigned
// integer: 262 is 0x106 and gives 6, and the largest 64-bit value gives 255. Negatives, floats,
// strings and null give 0, and the holding itself is still kept.
TEST(PortfolioRows, MintAndDecimalsFallBack) {
    struct Case { json mint, decimals; std::string expected_mint; uint8_t expected_decimals; };
    const Case cases[] = {
        {kMint, 6, kMint, 6},
        {nullptr, 6, "", 6},
        {42, 6, "", 6},
        {kMint, 0, kMint, 0},
        {kMint, 255, kMint, 255},
        {kMint, 256, kMint, 0},          // low 8 bits
        {kMint, 262, kMint, 6},          // 0x106
        {kMint, -6, kMint, 0},
        {kMint, 6.0, kMint, 0},          // not an integer
        {kMint, "6", kMint, 0},
        {kMint, nullptr, kMint, 0},
        {kMint, 18446744073709551615ULL, kMint, 255},
    };
    for (const auto &c : cases) {
        const auto holdings = token_holdings(answer({token_account(c.mint, "3", c.decimals)}));
        ASSERT_EQ(holdings.size(), 1u) << c.mint.dump() << " " << c.decimals.dump();
        EXPECT_EQ(holdings[0].mint, c.expected_mint) << c.mint.dump();
        EXPECT_EQ(holdings[0].decimals, c.expected_decimals) << c.decimals.dump();
    }
    // A holding without a mint member at all still counts.
    json no_mint = token_account(kMint, "3", 6);
    // Removing the member entirely, rather than setting it to null, also gives an empty mint.
    no_mint["account"]["data"]["parsed"]["info"].erase("mint");
    EXPECT_EQ(token_holdings(answer({no_mint})), (std::vector<SolanaHolding>{{3, "", 6}}));
}

// Only an array under "value" is read. An object with numeric keys, a null or string value, a
// result that is not an object and an answer wrapped in an array all hold nothing, and so does an
// empty array.
TEST(PortfolioRows, ValueThatIsNotAnArrayHoldsNothing) {
    const json results[] = {
        json::object(),
        json{{"value", json::object({{"0", token_account(kMint, "1", 6)}})}},
        json{{"value", nullptr}},
        json{{"value", "x"}},
        json(nullptr),
        json::array({answer({token_account(kMint, "1", 6)})}),
        json("value"),
    };
    for (const auto &result : results) EXPECT_TRUE(token_holdings(result).empty()) << result.dump();
    EXPECT_TRUE(token_holdings(answer({})).empty());
}

// The symbol is the first four and last four characters joined by an ellipsis. Short mints overlap
// instead of being padded, so "a" gives "a…a" and "abcde" gives "abcd…bcde". Counting is by code
// points, so a two-byte letter and a four-byte emoji each count as one character.
TEST(PortfolioRows, MintSymbol) {
    struct Case { std::string mint, symbol; };
    const Case cases[] = {
        {kMint, "EPjF\xE2\x80\xA6" "Dt1v"},
        {"", "\xE2\x80\xA6"},
        {"a", "a\xE2\x80\xA6" "a"},
        {"abcd", "abcd\xE2\x80\xA6" "abcd"},
        {"abcde", "abcd\xE2\x80\xA6" "bcde"},
        {"abcdefghi", "abcd\xE2\x80\xA6" "fghi"},
        // Characters, not bytes: four two-byte letters on each side.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x\xC3\xA0\xC3\xA0\xC3\xA0\xC3\xA0",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6\xC3\xA0\xC3\xA0\xC3\xA0\xC3\xA0"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xE2\x80\xA6\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
    };
    for (const auto &c : cases) EXPECT_EQ(mint_symbol(c.mint), c.symbol) << c.mint;
}

// Keys are written in a fixed order, an absent optional is written as null rather than left out,
// and a quote inside a symbol is escaped.
TEST(PortfolioRows, JsonWithNullsInDeclaredOrder) {
    Portfolio portfolio{"ethereum", "0x52908400098527886E0F7030069857D2E4169EE7", {}};
    EXPECT_EQ(portfolio_to_json(portfolio).value(),
              R"({"network":"ethereum","address":"0x52908400098527886E0F7030069857D2E4169EE7","assets":[]})");

    portfolio.assets.push_back(balance_row("ETH", std::nullopt, 18, 1));
    portfolio.assets.push_back(balance_row("USDC", "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", 6, 2500000));
    portfolio.assets.push_back(AssetBalance{"US\"DT", "0xdac17f958d2ee523a2206206994597c13d831ec7", 6, "0", "?",
                                            "eth_call: execution reverted"});
    EXPECT_EQ(portfolio_to_json(portfolio).value(),
              R"({"network":"ethereum","address":"0x52908400098527886E0F7030069857D2E4169EE7","assets":[)"
              R"({"symbol":"ETH","address":null,"decimals":18,"raw":"1","amount":"0.000000000000000001","error":null},)"
              R"({"symbol":"USDC","address":"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48","decimals":6,"raw":"2500000","amount":"2.5","error":null},)"
              R"({"symbol":"US\"DT","address":"0xdac17f958d2ee523a2206206994597c13d831ec7","decimals":6,"raw":"0","amount":"?","error":"eth_call: execution reverted"}]})");

    // A symbol made from a mint keeps its ellipsis as UTF-8.
    const Portfolio solana{"solana", "So1", {balance_row(mint_symbol(kMint), kMint, 6, 1)}};
    EXPECT_EQ(portfolio_to_json(solana).value(),
              R"({"network":"solana","address":"So1","assets":[{"symbol":"EPjF)"
              "\xE2\x80\xA6"
              R"(Dt1v","address":"EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v","decimals":6,"raw":"1","amount":"0.000001","error":null}]})");

    // Text that is not UTF-8 cannot be written.
    const Portfolio bad{"ethereum", "0x", {balance_row("\xff", std::nullopt, 18, 0)}};
    // A lone 0xFF byte is not valid UTF-8, so portfolio_to_json returns no value.
    EXPECT_FALSE(portfolio_to_json(bad));
}

}  // namespace
}  // namespace brisvane
