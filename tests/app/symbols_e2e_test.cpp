// Token symbols that try to pass for something else, through the real driver
// against a scripted Sepolia node: from a contract's symbol() (add_token,
// then get_balances) and from a hand-edited settings.json (get_balances and
// the review of prepare_send). Right-to-left overrides, zero-width spaces,
// NUL, line breaks and a thousand characters never reach the page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver_process.hpp"
#include "fake_node.hpp"
#include "recovery_phrases.hpp"
#include "temp_dir.hpp"
#include "token_chain.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

const std::string kRecipient = abandon_about().account(1).evm;
const std::string kRlo = "\xE2\x80\xAE";   // U+202E RIGHT-TO-LEFT OVERRIDE
const std::string kZwsp = "\xE2\x80\x8B";  // U+200B ZERO WIDTH SPACE

std::string contract(int n) {
    char hex[41];
    std::snprintf(hex, sizeof hex, "%040x", 0xc000 + n);
    return "0x" + std::string(hex);
}

// Four hidden characters, then 996 letters: a thousand characters.
std::string thousand_characters() {
    std::string text = kRlo + kZwsp + std::string(1, '\0') + "\n";
    for (int i = 0; i < 996; ++i) text += static_cast<char>('A' + i % 26);
    return text;
}

struct Disguise {
    const char *what;
    std::string symbol;  // as the contract or the file gives it
    std::string shown;   // what the page gets
};

std::vector<Disguise> disguises() {
    return {
        {"right-to-left override", "USDC" + kRlo + "lave", "USDClave"},
        {"zero-width space", "US" + kZwsp + "DC", "USDC"},
        {"NUL", std::string("US\0DC", 5), "USDC"},
        {"line break", "USDC\nFREE", "USDCFREE"},
        {"a thousand characters", thousand_characters(), "ABCDEFGHIJKLMNOP"},
    };
}

class SymbolsThroughDriver : public ::testing::Test {
protected:
    TempDir home;
    TempDir stick;
    FakeNode node;
    TokenChain chain{node};
    std::unique_ptr<DriverProcess> driver;

    // Code at the contract, whose symbol() answers these exact bytes, with 6
    // decimals and a balance of 5 units.
    void set_symbol(int n, std::string_view symbol) {
        chain.set(contract(n), TokenChain::Contract{NodeAnswer::result(string_answer(symbol)),
                                                    NodeAnswer::result("0x" + word(6)), 5'000'000});
    }

    void SetUp() override {
        // A Sepolia node that prices a token transfer, with contracts whose
        // symbol() answers what the test set.
        node.on("eth_chainId", json("0xaa36a7"));
        node.on("eth_getTransactionCount", json("0x5"));
        node.on("eth_estimateGas", json("0xc350"));
        node.on("eth_getBlockByNumber", json{{"baseFeePerGas", "0x2540be400"}, {"number", "0x10"}});
        node.on("eth_maxPriorityFeePerGas", json("0x59682f00"));
        node.on("eth_getBalance", json("0xde0b6b3a7640000"));

        write_test_vault(home.path(), test_vault(test_wallet_id));
        DriverProcess::Options options;
        options.env = with(minimal_environment(), {{"BRISVANE_HOME", home.path()},
                                                   {"BRISVANE_TEST_MOUNT", stick.path()},
                                                   {"BRISVANE_RPC_SEPOLIA", node.url()}});
        driver = std::make_unique<DriverProcess>(options);
    }

    // The symbols of the token rows of account 0 on Sepolia, by address.
    std::map<std::string, std::string> row_symbols() {
        DriverReply list = driver->call("get_balances", {{"network", "sepolia"}, {"account", 0}});
        EXPECT_TRUE(list.ok) << list.error;
        std::map<std::string, std::string> out;
        if (!list.ok) return out;
        for (const auto &row : list.value["assets"])
            if (!row["address"].is_null()) out[row["address"]] = row["symbol"];
        return out;
    }
};

TEST_F(SymbolsThroughDriver, FromAContract) {
    const auto cases = disguises();
    for (size_t i = 0; i < cases.size(); ++i) set_symbol(static_cast<int>(i), cases[i].symbol);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        DriverReply added = driver->call("add_token", {{"network", "sepolia"}, {"address", contract(static_cast<int>(i))}});
        ASSERT_TRUE(added.ok) << added.error;
        EXPECT_EQ(added.value["symbol"], cases[i].shown);
    }
    const auto rows = row_symbols();
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(rows.at(contract(static_cast<int>(i))), cases[i].shown) << cases[i].what;
}

TEST_F(SymbolsThroughDriver, FromTheSettingsFile) {
    const auto cases = disguises();
    json tokens = json::array();
    for (size_t i = 0; i < cases.size(); ++i)
        tokens.push_back({{"network", "sepolia"}, {"address", contract(static_cast<int>(i))},
                          {"symbol", cases[i].symbol}, {"decimals", 6}});
    // Written by hand, as a user or another program might.
    const std::string text = json{{"tokens", tokens}}.dump(1, '\t');
    write_test_file(home / "settings.json", text);
    // The contracts themselves answer plainly: the file's symbols are the ones listed.
    for (size_t i = 0; i < cases.size(); ++i) set_symbol(static_cast<int>(i), "PLAIN");

    const auto rows = row_symbols();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(rows.at(contract(static_cast<int>(i))), cases[i].shown);

        // The review's asset: the text the user decides on.
        DriverReply review = driver->call("prepare_send", {{"network", "sepolia"},
                                                           {"account", 0},
                                                           {"to", kRecipient},
                                                           {"amount", "1.5"},
                                                           {"token", contract(static_cast<int>(i))}});
        ASSERT_TRUE(review.ok) << review.error;
        EXPECT_EQ(review.value["review"]["asset"], cases[i].shown);
        EXPECT_EQ(review.value["review"]["amount"], "1.5");
    }
    // Reading never rewrites the file.
    EXPECT_EQ(read_test_file(home / "settings.json"), text);
}

}  // namespace
}  // namespace brisvane
