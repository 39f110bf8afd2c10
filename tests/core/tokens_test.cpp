/*
 * Checks the token list: a fixed built-in table per network, followed by custom entries read from
 * settings.json in the data folder named by BRISVANE_HOME. The fixture gives each test its own
 * empty folder and points the variable at it for the test's lifetime. token_list matches the
 * network id exactly, drops repeated address text keeping the first, and lists custom symbols
 * cleaned and cut to 16 characters, while load_settings keeps them as written. A settings file
 * that is broken or unreadable counts as empty, and settings_to_json, parse_settings and
 * save_settings write and read back one layout.
 */
#include "networks/tokens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.hpp"
#include "temp_dir.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

const std::string kUsdcEth = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";
const std::string kUsdtEth = "0xdac17f958d2ee523a2206206994597c13d831ec7";
const std::string kDai = "0x6b175474e89094c44da98b954eedeac495271d0f";
const std::string kWeth = "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2";

// A data folder of its own for every test.
class Tokens : public ::testing::Test {
protected:
    // Declared before home_env, so the folder exists when its path is read; members are destroyed
    // in reverse order, so the variable is restored before the folder goes.
    TempDir home;
    ScopedEnv home_env{"BRISVANE_HOME", home.path()};

    // Writes the settings file into this test's own data folder.
    void write_settings(std::string_view text) const { write_test_file(home / "settings.json", text); }

    // Addresses in list order, so one comparison checks both order and duplicates.
    static std::vector<std::string> addresses(const std::vector<TokenEntry> &list) {
        std::vector<std::string> out;
        for (const auto &entry : list) out.push_back(entry.address);
        return out;
    }
};

std::string entry_json(std::string_view network, std::string_view address, std::string_view symbol,
                       int decimals) {
    return "{\"network\":\"" + std::string(network) + "\",\"address\":\"" + std::string(address) +
           "\",\"symbol\":\"" + std::string(symbol) + "\",\"decimals\":" + std::to_string(decimals) + "}";
}

TEST_F(Tokens, BuiltInTableInOrder) {
    const std::vector<TokenEntry> expected = {
        {"ethereum", kUsdcEth, "USDC", 6},
        {"ethereum", kUsdtEth, "USDT", 6},
        {"base", "0x833589fcd6edb6e08f4c7c32d4f71b54bda02913", "USDC", 6},
        {"arbitrum", "0xaf88d065e77c8cc2239327c5edb3a432268e5831", "USDC", 6},
        {"optimism", "0x0b2c639c533813f4aa9d7837caf62653d097ff85", "USDC", 6},
        {"polygon", "0x3c499c542cef5e3811e1192ce70d8cc03d5c3359", "USDC", 6},
    };
    EXPECT_EQ(builtin_tokens(), expected);
}

TEST_F(Tokens, EntryAddressIsLowerCased) {
    // Only the address is lower-cased; the network isn't checked against it, here base with
    // Ethereum's USDC address.
    EXPECT_EQ(token_entry_new("base", "0xA0b86991C6218b36c1d19D4a2e9Eb0cE3606eB48", "USDC", 6),
              (TokenEntry{"base", kUsdcEth, "USDC", 6}));
}

TEST_F(Tokens, WithoutSettingsEachNetworkListsItsBuiltIns) {
    struct Case { std::string network; std::vector<std::string> symbols; };
    // Matching is exact: "Ethereum" and "ethereum " list nothing, as do networks without
    // built-ins.
    const Case cases[] = {
        {"ethereum", {"USDC", "USDT"}}, {"base", {"USDC"}},  {"arbitrum", {"USDC"}}, {"optimism", {"USDC"}},
        {"polygon", {"USDC"}},          {"bsc", {}},         {"avalanche", {}},      {"sepolia", {}},
        {"base-sepolia", {}},           {"solana", {}},      {"solana-devnet", {}},  {"Ethereum", {}},
        {"ethereum ", {}},              {"nowhere", {}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> symbols;
        for (const auto &entry : token_list(c.network)) {
            // Every listed entry belongs to the network asked for.
            EXPECT_EQ(entry.network, c.network);
            symbols.push_back(entry.symbol);
        }
        EXPECT_EQ(symbols, c.symbols) << c.network;
    }
}

TEST_F(Tokens, BrokenSettingsFileCountsAsNoCustomTokens) {
    const std::string good = entry_json("ethereum", kDai, "DAI", 18);
    // Each text spoils the whole file: trailing text, a second document, a byte-order mark, a
    // repeated "tokens" key, decimals of 256, -1 or 18.0, a missing field, one bad entry beside a
    // good one, invalid UTF-8 in a symbol, or the wrong shape.
    const std::string cases[] = {
        "",
        "not json",
        "{\"tokens\": [" + good + "]} x",
        "{\"tokens\": [" + good + "]}{}",
        "\xEF\xBB\xBF{\"tokens\": [" + good + "]}",  // byte-order mark
        "{\"tokens\": [" + good + "], \"tokens\": []}",
        "{\"tokens\": [" + entry_json("ethereum", kDai, "DAI", 256) + "]}",
        "{\"tokens\": [" + entry_json("ethereum", kDai, "DAI", -1) + "]}",
        "{\"tokens\": [{\"network\":\"ethereum\",\"address\":\"" + kDai + "\",\"symbol\":\"DAI\",\"decimals\":18.0}]}",
        "{\"tokens\": [{\"network\":\"ethereum\",\"address\":\"" + kDai + "\",\"symbol\":\"DAI\"}]}",
        "{\"tokens\": [" + good + ", {\"network\":\"ethereum\",\"address\":7,\"symbol\":\"X\",\"decimals\":1}]}",
        "{\"tokens\": [{\"network\":\"ethereum\",\"address\":\"" + kDai + "\",\"symbol\":\"D\xff\",\"decimals\":18}]}",
        "{\"tokens\": {}}",
        "{\"tokens\": null}",
        "[\"tokens\"]",
        "null",
    };
    for (const auto &text : cases) {
        write_settings(text);
        // A rejected file gives default settings and only the built-ins, never the good entries it
        // held.
        EXPECT_EQ(load_settings(), Settings{}) << text;
        EXPECT_EQ(addresses(token_list("ethereum")), (std::vector<std::string>{kUsdcEth, kUsdtEth})) << text;
    }
}

TEST_F(Tokens, SettingsThatCannotBeReadCountAsEmpty) {
    // A folder in the file's place.
    ASSERT_TRUE(create_dirs(home / "settings.json"));
    EXPECT_EQ(load_settings(), Settings{});
    EXPECT_EQ(token_list("base").size(), 1u);
}

// Hand-edited symbols are listed as a contract's would be: without control
// and format characters, at most 16 characters. The file is only read.
TEST_F(Tokens, CustomSymbolsAreListedCleanAndTheFileIsLeftAlone) {
    // Four escaped characters (two format characters, NUL and a newline) then 996 letters: 1000
    // characters in all.
    std::string thousand = "\\u202e\\u200b\\u0000\\n";
    for (int i = 0; i < 996; ++i) thousand += static_cast<char>('A' + i % 26);
    const std::string text =
        "{\"tokens\": [" + entry_json("ethereum", kDai, "\\u202eCDSU", 18) + "," +
        entry_json("ethereum", kWeth, "WE\\u200bTH", 18) + "," +
        entry_json("ethereum", "0x00000000000000000000000000000000000000a1", "NU\\u0000L", 6) + "," +
        entry_json("ethereum", "0x00000000000000000000000000000000000000a2", "LINE\\nBREAK", 6) + "," +
        entry_json("ethereum", "0x00000000000000000000000000000000000000a3", thousand, 6) + "," +
        entry_json("ethereum", "0x00000000000000000000000000000000000000a4", "\\u2066\\u00ad", 6) + "]}";
    write_settings(text);

    std::vector<std::string> symbols;
    for (const auto &entry : token_list("ethereum")) symbols.push_back(entry.symbol);
    // Format and control characters are dropped, the long symbol is cut to its first 16 letters,
    // and a symbol made only of format characters is listed empty rather than dropped.
    EXPECT_EQ(symbols, (std::vector<std::string>{"USDC", "USDT", "CDSU", "WETH", "NUL", "LINEBREAK",
                                                 "ABCDEFGHIJKLMNOP", ""}));
    // Listing writes nothing back.
    EXPECT_EQ(read_test_file(home / "settings.json"), text);
    // The settings themselves are the file's, as written.
    EXPECT_EQ(load_settings().tokens.at(0).symbol, "\xE2\x80\xAE" "CDSU");
    // Uncut: 3 + 3 + 1 + 1 bytes for the four escaped characters in UTF-8, plus 996 letters, is
    // 1004.
    EXPECT_EQ(load_settings().tokens.at(4).symbol.size(), 1000u + 4u);
}

TEST_F(Tokens, AcceptedShapesOfTheSettingsFile) {
    const TokenEntry dai{"ethereum", kDai, "DAI", 18};
    struct Case { std::string text; Settings settings; };
    // Accepted: an empty object or array, surrounding whitespace, unknown keys at either level,
    // fields in any order, and an entry given as a positional array of network, address, symbol
    // and decimals.
    const Case cases[] = {
        {"{}", {}},
        {"{\"tokens\": []}", {}},
        {"[]", {}},
        {" \t\r\n{\"tokens\":[]}\n ", {}},
        {"{\"theme\": {\"x\": [1, null]}, \"tokens\": [" + entry_json("ethereum", kDai, "DAI", 18) + "]}", {{dai}}},
        {"[[[\"ethereum\", \"" + kDai + "\", \"DAI\", 18]]]", {{dai}}},
        {"{\"tokens\": [{\"decimals\": 18, \"symbol\": \"DAI\", \"address\": \"" + kDai +
             "\", \"network\": \"ethereum\", \"logo\": \"x\"}]}",
         {{dai}}},
    };
    for (const auto &c : cases) {
        write_settings(c.text);
        EXPECT_EQ(load_settings(), c.settings) << c.text;
    }
}

TEST_F(Tokens, CustomEntriesFollowTheBuiltInsInFileOrder) {
    write_settings("{\"tokens\": [" + entry_json("ethereum", kWeth, "WETH", 18) + "," +
                   entry_json("base", kDai, "DAI", 18) + "," + entry_json("ethereum", kDai, "DAI", 18) + "," +
                   entry_json("solana", kDai, "DAI", 18) + "]}");
    const auto list = token_list("ethereum");
    // Built-ins first, then the file's ethereum entries in file order; the base and solana entries
    // stay out of this list.
    EXPECT_EQ(addresses(list), (std::vector<std::string>{kUsdcEth, kUsdtEth, kWeth, kDai}));
    EXPECT_EQ(list[2], (TokenEntry{"ethereum", kWeth, "WETH", 18}));
    // The DAI address may appear on base too, since each network's list is built on its own.
    EXPECT_EQ(addresses(token_list("base")),
              (std::vector<std::string>{"0x833589fcd6edb6e08f4c7c32d4f71b54bda02913", kDai}));
    // Tokens on a Solana network are read like any other; the balance list
    // never asks for them.
    EXPECT_EQ(addresses(token_list("solana")), (std::vector<std::string>{kDai}));
    EXPECT_TRUE(token_list("bsc").empty());
}

TEST_F(Tokens, EachAddressTextIsListedOnceFirstWins) {
    const std::string mixed_usdt = "0xdAC17F958D2ee523a2206206994597C13D831ec7";
    write_settings("{\"tokens\": [" + entry_json("ethereum", kDai, "DAI", 18) + "," +
                   entry_json("ethereum", kUsdtEth, "FAKE", 2) + "," + entry_json("ethereum", kDai, "DAI2", 9) +
                   "," + entry_json("ethereum", mixed_usdt, "USDT", 6) + "," +
                   entry_json("ethereum", kUsdcEth, "USDC", 6) + "]}");
    const auto list = token_list("ethereum");
    // The repeated built-ins are dropped wherever they stand, the second DAI
    // too; the mixed-case text is another address as far as the list goes.
    EXPECT_EQ(addresses(list), (std::vector<std::string>{kUsdcEth, kUsdtEth, kDai, mixed_usdt}));
    // The built-in USDT keeps its symbol and 6 decimals over the file's "FAKE" entry with 2.
    EXPECT_EQ(list[1].symbol, "USDT");
    EXPECT_EQ(list[1].decimals, 6);
    // The first DAI, with 18 decimals, wins over the later DAI2 with 9.
    EXPECT_EQ(list[2].symbol, "DAI");
    EXPECT_EQ(list[2].decimals, 18);
}

TEST_F(Tokens, WriterLayout) {
    // The second symbol holds a quote, a backslash, a newline, control byte 0x01, a slash and a
    // two-byte UTF-8 letter, to pin down escaping.
    const Settings settings{{{"ethereum", kDai, "DAI", 18}, {"base", kWeth, "W\"E\\T\nH\x01/\xC3\xA9", 0}}};
    const std::string expected = "{\n"
                                 "  \"tokens\": [\n"
                                 "    {\n"
                                 "      \"network\": \"ethereum\",\n"
                                 "      \"address\": \"" + kDai + "\",\n"
                                 "      \"symbol\": \"DAI\",\n"
                                 "      \"decimals\": 18\n"
                                 "    },\n"
                                 "    {\n"
                                 "      \"network\": \"base\",\n"
                                 "      \"address\": \"" + kWeth + "\",\n"
                                 "      \"symbol\": \"W\\\"E\\\\T\\nH\\u0001/\xC3\xA9\",\n"
                                 "      \"decimals\": 0\n"
                                 "    }\n"
                                 "  ]\n"
                                 "}";
    EXPECT_EQ(settings_to_json(settings), expected);
    // Empty settings still write the tokens key, with an empty array.
    EXPECT_EQ(settings_to_json(Settings{}), "{\n  \"tokens\": []\n}");
    // The written text parses back to the same settings.
    EXPECT_EQ(parse_settings(expected).value(), settings);
}

TEST_F(Tokens, SaveWritesTheFileSafelyAndLoadReadsItBack) {
    // A stale settings.tmp doesn't block the save and is gone afterwards.
    write_test_file(home / "settings.tmp", "left over from a failed write");
    const Settings settings{{{"ethereum", kDai, "DAI", 18}, {"polygon", kWeth, "WETH", 18}}};
    ASSERT_TRUE(save_settings(settings));
    EXPECT_EQ(read_test_file(home / "settings.json"), settings_to_json(settings));
    // read_file fails because the temp file no longer exists.
    EXPECT_FALSE(read_file(home / "settings.tmp"));
    EXPECT_EQ(load_settings(), settings);
    EXPECT_EQ(addresses(token_list("polygon")),
              (std::vector<std::string>{"0x3c499c542cef5e3811e1192ce70d8cc03d5c3359", kWeth}));
}

TEST_F(Tokens, SaveCreatesTheDataFolderAndReportsTheBareError) {
    // Two folder levels that don't exist yet.
    const std::string nested = home / "a/b";
    // Overrides home_env until the end of the test; the ScopedEnv objects are destroyed in reverse
    // order.
    ScopedEnv nested_home("BRISVANE_HOME", nested);
    // Saving creates both missing levels.
    ASSERT_TRUE(save_settings(Settings{{{"base", kDai, "DAI", 18}}}));
    EXPECT_EQ(load_settings().tokens.size(), 1u);

    // A file where the data folder should be.
    write_test_file(home / "plain", "x");
    // The data folder is now a regular file, so the save can't create the folder or write inside
    // it.
    ScopedEnv file_home("BRISVANE_HOME", home / "plain");
    const auto saved = save_settings(Settings{});
    ASSERT_FALSE(saved);
    // The error is a single link with an I/O code, not wrapped in further context.
    EXPECT_EQ(saved.error().chain().size(), 1u);
    EXPECT_TRUE(saved.error().io_code()) << saved.error().render();
}

}  // namespace
}  // namespace brisvane
