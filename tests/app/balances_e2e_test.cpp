// get_balances and add_token through the real driver process against the
// real test nodes: Hardhat on the "sepolia" row and the litesvm runtime on
// the "solana-devnet" row. The wallet stays locked and its stick is pulled
// before any balance is asked for: only the vault file is needed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "networks/tokens.hpp"
#include "driver_process.hpp"
#include "peers.hpp"
#include "recovery_phrases.hpp"
#include "temp_dir.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

// Account 0 of the test vault.
const std::string kEvm = abandon_about().account(0).evm;
const std::string kSol = abandon_about().account(0).sol;

// Builds the expected row for a network's own coin, which carries no contract address; a null
// "error" means the balance was read without failure.
json native_row(std::string_view symbol, uint8_t decimals, std::string_view raw, std::string_view amount) {
    return {{"symbol", symbol}, {"address", nullptr}, {"decimals", decimals},
            {"raw", raw},       {"amount", amount},   {"error", nullptr}};
}

// Builds the expected row for a token: like the native row, but "address" holds the contract or
// mint address.
json token_row(std::string_view symbol, std::string_view address, uint8_t decimals, std::string_view raw,
               std::string_view amount) {
    return {{"symbol", symbol}, {"address", address}, {"decimals", decimals},
            {"raw", raw},       {"amount", amount},   {"error", nullptr}};
}

// The two test nodes are shared by every test in this suite, while each test gets its own home
// folder, stick, vault and driver.
class BalancesEndToEnd : public ::testing::Test {
protected:
    // The nodes are started once for the whole suite; whether they came up is checked in SetUp, so
    // a failed start fails each test with the node's own message.
    static void SetUpTestSuite() {
        evm_ = std::make_unique<PeerProcess>(start_evm_node());
        sol_ = std::make_unique<PeerProcess>(start_solana_node());
    }
    static void TearDownTestSuite() {
        evm_.reset();
        sol_.reset();
    }

    // Each test starts a fresh driver whose RPC variables point the "sepolia" and "solana-devnet"
    // networks at the local nodes instead of public endpoints.
    void SetUp() override {
        ASSERT_TRUE(evm_->ready()) << evm_->failure();
        ASSERT_TRUE(sol_->ready()) << sol_->failure();
        write_test_vault(places.home.path(), test_vault(test_wallet_id));
        write_test_key(places.stick, test_wallet_id);

        DriverProcess::Options options;
        options.env = with(minimal_environment(), {{"BRISVANE_HOME", places.home.path()},
                                                   {"BRISVANE_TEST_MOUNT", places.stick},
                                                   {"BRISVANE_RPC_SEPOLIA", evm_->url()},
                                                   {"BRISVANE_RPC_SOLANA_DEVNET", sol_->url()}});
        driver = std::make_unique<DriverProcess>(options);

        // Locked, with the stick in; then the stick is pulled.
        DriverReply before = driver->call("get_status");
        ASSERT_TRUE(before.ok) << before.error;
        ASSERT_EQ(before.value["usb_present"], true);
        // After the pull, balances can only come from what the driver reads off the vault in the
        // home folder, not from the key on the stick.
        places.pull();
        DriverReply after = driver->call("get_status");
        ASSERT_TRUE(after.ok) << after.error;
        ASSERT_EQ(after.value["unlocked"], false);
        ASSERT_EQ(after.value["usb_present"], false);
    }

    // Account 0 is the one whose addresses are kEvm and kSol, so a call without an account number
    // asks about those.
    DriverReply balances(std::string_view network, uint32_t account = 0) {
        return driver->call("get_balances", {{"network", network}, {"account", account}});
    }
    DriverReply add_token(std::string_view network, std::string_view address) {
        return driver->call("add_token", {{"network", network}, {"address", address}});
    }
    // This is where add_token saves its tokens; the tests read it back or check that it was left
    // untouched.
    std::string settings_file() const { return places.home / "settings.json"; }

    static std::unique_ptr<PeerProcess> evm_;
    static std::unique_ptr<PeerProcess> sol_;
    PullableStickPlaces places;
    std::unique_ptr<DriverProcess> driver;
};

std::unique_ptr<PeerProcess> BalancesEndToEnd::evm_;
std::unique_ptr<PeerProcess> BalancesEndToEnd::sol_;

TEST_F(BalancesEndToEnd, EvmNativeBalanceThenAddedTokens) {
    const std::string token = lowercase(evm_->info()["token"].get<std::string>());
    const std::string old_token = lowercase(evm_->info()["bytes32_token"].get<std::string>());
    // 3 ETH plus a quarter ETH is 3.25 ETH, which is 3250000000000000000 wei at 18 decimals.
    ASSERT_TRUE(evm_set_balance(*evm_, lowercase(kEvm), wei(3) + wei(1) / 4).ok);

    DriverReply native = balances("sepolia");
    ASSERT_TRUE(native.ok) << native.error;
    EXPECT_EQ(native.value, (json{{"network", "sepolia"},
                                  {"address", kEvm},
                                  {"assets", {native_row("ETH", 18, "3250000000000000000", "3.25")}}}));

    // 12.5 TST at 18 decimals is 12500000000000000000 raw units, the figure expected in the later
    // balance list.
    RpcReply minted = evm_mint(*evm_, lowercase(kEvm), wei(12) + wei(1) / 2);
    ASSERT_TRUE(minted.ok) << minted.failure;

    // The standard ERC-20, typed in upper case: stored in lower case.
    DriverReply added = add_token("sepolia", "0x" + [&] {
        // The "0x" prefix is dropped so that only the hex digits are upper-cased; the prefix is
        // added back in lower case.
        std::string digits = token.substr(2);
        std::ranges::transform(digits, digits.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return digits;
    }());
    ASSERT_TRUE(added.ok) << added.error;
    EXPECT_EQ(added.value, (json{{"network", "sepolia"}, {"address", token}, {"symbol", "TST"}, {"decimals", 18}}));

    // The older kind of token whose symbol() is a fixed 32-byte word.
    DriverReply added_old = add_token("sepolia", old_token);
    ASSERT_TRUE(added_old.ok) << added_old.error;
    // The reply is expected to show "OLD", read from the fixed 32-byte symbol word, with 6
    // decimals.
    EXPECT_EQ(added_old.value, (json{{"network", "sepolia"}, {"address", old_token}, {"symbol", "OLD"}, {"decimals", 6}}));

    DriverReply list = balances("sepolia");
    ASSERT_TRUE(list.ok) << list.error;
    // Assets come native first, then tokens in the order they were added. The OLD raw value
    // 1234567890 at 6 decimals is 1234.567890, shown without the trailing zero as "1234.56789".
    EXPECT_EQ(list.value["assets"], (json{native_row("ETH", 18, "3250000000000000000", "3.25"),
                                          token_row("TST", token, 18, "12500000000000000000", "12.5"),
                                          token_row("OLD", old_token, 6, "1234567890", "1234.56789")}));

    // An address without code: the deployer, and the account itself.
    const std::string before = read_test_file(settings_file());
    // Both an ordinary account (the deployer) and the wallet's own address have no code, so each
    // request must be refused with the same message.
    for (const std::string &person : {evm_->info()["deployer"].get<std::string>(), kEvm}) {
        DriverReply refused = add_token("sepolia", person);
        EXPECT_FALSE(refused.ok) << person;
        EXPECT_EQ(refused.error, "no contract at that address on Sepolia (testnet)");
    }
    // The settings file must be byte-for-byte the same after the refusals, so a refused address is
    // never written.
    EXPECT_EQ(read_test_file(settings_file()), before);
}

// Two add_token requests are in flight together, so saving one token must not lose the other when
// both read and rewrite settings.json.
TEST_F(BalancesEndToEnd, TwoAdditionsAtOnceBothLand) {
    const std::string token = lowercase(evm_->info()["token"].get<std::string>());
    const std::string old_token = lowercase(evm_->info()["bytes32_token"].get<std::string>());
    for (int round = 0; round < 10; ++round) {
        // Each round starts with no settings file, so both saves race to create it.
        std::filesystem::remove(settings_file());
        // Both requests are in the driver before either is answered.
        const int64_t first = driver->send("add_token", {{"network", "sepolia"}, {"address", token}});
        const int64_t second = driver->send("add_token", {{"network", "sepolia"}, {"address", old_token}});
        DriverReply a = driver->reply(first), b = driver->reply(second);
        ASSERT_TRUE(a.ok) << a.error;
        ASSERT_TRUE(b.ok) << b.error;
        auto settings = parse_settings(read_test_file(settings_file()));
        ASSERT_TRUE(settings) << settings.error().render();
        std::vector<std::string> addresses;
        // The addresses are sorted because the two saves may land in either order. An equal vector
        // means both tokens were stored exactly once, with none lost and none doubled.
        for (const auto &entry : settings->tokens) addresses.push_back(entry.address);
        std::ranges::sort(addresses);
        std::vector<std::string> expected = {token, old_token};
        std::ranges::sort(expected);
        ASSERT_EQ(addresses, expected) << "round " << round;
    }
}

TEST_F(BalancesEndToEnd, SolanaBalanceAndTokenHoldings) {
    // 2,500,000,000 lamports at 9 decimals is 2.5 SOL.
    ASSERT_TRUE(solana_airdrop(*sol_, kSol, 2'500'000'000).ok);
    RpcReply spl = rpc_call(sol_->url(), "test_createMint", json::array({{{"decimals", 6}}}));
    ASSERT_TRUE(spl.ok) << spl.failure;
    RpcReply t22 = rpc_call(sol_->url(), "test_createMint",
                            json::array({{{"decimals", 9}, {"program", "spl-token-2022"}}}));
    ASSERT_TRUE(t22.ok) << t22.failure;
    // The mint addresses are made by the node, so the expected rows are built from whatever the
    // node returns.
    const std::string spl_mint = spl.result["mint"], t22_mint = t22.result["mint"];
    ASSERT_TRUE(rpc_call(sol_->url(), "test_mintTo",
                         json::array({{{"mint", spl_mint}, {"owner", kSol}, {"amount", 1'500'000}}}))
                    .ok);
    ASSERT_TRUE(rpc_call(sol_->url(), "test_mintTo", json::array({{{"mint", t22_mint}, {"owner", kSol}, {"amount", 7}}}))
                    .ok);

    // Mints have no known symbol here, so the expected symbol is the mint's first four and last
    // four characters joined by an ellipsis.
    const auto short_symbol = [](const std::string &mint) { return mint.substr(0, 4) + "…" + mint.substr(mint.size() - 4); };
    DriverReply list = balances("solana-devnet");
    ASSERT_TRUE(list.ok) << list.error;
    EXPECT_EQ(list.value, (json{{"network", "solana-devnet"},
                                {"address", kSol},
                                {"assets",
                                 {native_row("SOL", 9, "2500000000", "2.5"),
                                  token_row(short_symbol(spl_mint), spl_mint, 6, "1500000", "1.5"),
                                  token_row(short_symbol(t22_mint), t22_mint, 9, "7", "0.000000007")}}}));

    DriverReply refused = add_token("solana-devnet", spl_mint);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "custom tokens are only for EVM networks (Solana tokens are detected automatically)");
    // The refusal must not create a settings file, since each test's home folder starts with none.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

}  // namespace
}  // namespace brisvane
