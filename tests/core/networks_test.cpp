/*
 * Tests the built-in network table and its endpoint overrides. networks() returns the rows in a
 * fixed order, network_by_id finds one by its exact id, network_new builds a record, and
 * write_network_entry writes part of a record as JSON. Environment variables can replace a row's
 * endpoint, so the fixture clears every variable the table reads and records the resulting rows in
 * defaults_. Tests compare against those defaults rather than hard-coded endpoints, and TearDown
 * restores the caller's values.
 */
#include "networks/networks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/json_write.hpp"
#include "page_json.hpp"

namespace brisvane {
namespace {

// One expected row; override_var is the variable that should replace this row's endpoint and no
// other.
struct Row {
    const char *id, *name;
    NetworkKind kind;
    uint64_t chain_id;
    const char *symbol;
    uint8_t decimals;
    bool testnet;
    const char *explorer_suffix;
    const char *override_var;
};

using enum NetworkKind;
// Listed in the order networks() is expected to return, since tests compare by index; rows of
// Solana kind carry chain id 0.
const Row kRows[] = {
    {"ethereum", "Ethereum", Evm, 1, "ETH", 18, false, "", "BRISVANE_RPC_ETHEREUM"},
    {"base", "Base", Evm, 8453, "ETH", 18, false, "", "BRISVANE_RPC_BASE"},
    {"arbitrum", "Arbitrum One", Evm, 42161, "ETH", 18, false, "", "BRISVANE_RPC_ARBITRUM"},
    {"optimism", "OP Mainnet", Evm, 10, "ETH", 18, false, "", "BRISVANE_RPC_OPTIMISM"},
    {"polygon", "Polygon", Evm, 137, "POL", 18, false, "", "BRISVANE_RPC_POLYGON"},
    {"bsc", "BNB Smart Chain", Evm, 56, "BNB", 18, false, "", "BRISVANE_RPC_BSC"},
    {"avalanche", "Avalanche C-Chain", Evm, 43114, "AVAX", 18, false, "", "BRISVANE_RPC_AVALANCHE"},
    {"solana", "Solana", Solana, 0, "SOL", 9, false, "", "BRISVANE_RPC_SOLANA"},
    {"sepolia", "Sepolia (testnet)", Evm, 11155111, "ETH", 18, true, "", "BRISVANE_RPC_SEPOLIA"},
    {"base-sepolia", "Base Sepolia (testnet)", Evm, 84532, "ETH", 18, true, "", "BRISVANE_RPC_BASE_SEPOLIA"},
    {"solana-devnet", "Solana Devnet", Solana, 0, "SOL", 9, true, "?cluster=devnet",
     "BRISVANE_RPC_SOLANA_DEVNET"},
};

// Every variable the table reads is cleared for each test and put back
// afterwards, so neither the caller's environment nor another test leaks in.
class Networks : public ::testing::Test {
protected:
    void SetUp() override {
        // Along with each row's own variable, the list holds the shared Solana variable and the
        // one read by the new-record test.
        std::vector<std::string> names = {"SOLANA_RPC_URL", "BRISVANE_RPC_STRASSE_NET"};
        for (const auto &row : kRows) names.emplace_back(row.override_var);
        for (const auto &name : names) {
            const char *value = std::getenv(name.c_str());
            // A null getenv result is kept as nullopt, so TearDown can tell an unset variable from
            // one set to an empty string.
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
            unsetenv(name.c_str());
        }
        // Taken only after the variables are cleared, so defaults_ holds the built-in endpoints.
        defaults_ = networks().value();
    }

    // Puts each variable back to its saved value, or removes it if it was unset, overwriting
    // whatever the test left.
    void TearDown() override {
        for (const auto &[name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    static void set(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

    // The rows as they are now, each compared with its default; returns the
    // ids of the rows whose endpoint changed.
    std::vector<std::string> changed_rows() const {
        std::vector<std::string> changed;
        const auto now = networks().value();
        // A length mismatch is reported, but the loop still compares the rows both lists share.
        EXPECT_EQ(now.size(), defaults_.size());
        for (size_t i = 0; i < now.size() && i < defaults_.size(); ++i) {
            // Copying the default and swapping in only the current endpoint makes the equality
            // check cover every other field, so an override that also changed the name would fail
            // here.
            Network expected = defaults_[i];
            expected.rpc_url = now[i].rpc_url;
            EXPECT_EQ(now[i], expected) << "only the endpoint may change: " << now[i].id;
            if (now[i].rpc_url != defaults_[i].rpc_url) changed.push_back(now[i].id);
        }
        return changed;
    }

    std::string rpc_of(const char *id) const { return network_by_id(id).value().rpc_url; }
    // Returns an empty string for an id that is not among the defaults.
    std::string default_rpc_of(const char *id) const {
        for (const auto &n : defaults_)
            if (n.id == id) return n.rpc_url;
        return {};
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::vector<Network> defaults_;
};

// Checks each field against kRows by position. Endpoints and explorers are checked only for an
// https prefix, and explorers for having no trailing slash.
TEST_F(Networks, ElevenRowsInOrderWithTheirFields) {
    const auto list = networks().value();
    ASSERT_EQ(list.size(), std::size(kRows));
    for (size_t i = 0; i < list.size(); ++i) {
        const Network &n = list[i];
        const Row &row = kRows[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(n.id, row.id);
        EXPECT_EQ(n.name, row.name);
        EXPECT_EQ(n.kind, row.kind);
        EXPECT_EQ(n.chain_id, row.chain_id);
        EXPECT_EQ(n.symbol, row.symbol);
        EXPECT_EQ(n.decimals, row.decimals);
        EXPECT_EQ(n.testnet, row.testnet);
        EXPECT_EQ(n.explorer_suffix, row.explorer_suffix);
        EXPECT_TRUE(n.rpc_url.starts_with("https://")) << n.rpc_url;
        EXPECT_TRUE(n.explorer.starts_with("https://")) << n.explorer;
        EXPECT_FALSE(n.explorer.ends_with("/")) << n.explorer;
    }
}

TEST_F(Networks, EndpointsAndExplorersBelongToTheirOwnNetwork) {
    const auto list = networks().value();
    ASSERT_EQ(list.size(), 11u);
    // Each network reaches its own node; only the two Solana clusters share an
    // explorer, told apart by the devnet suffix.
    for (size_t i = 0; i < list.size(); ++i)
        for (size_t j = i + 1; j < list.size(); ++j) {
            // Each pair is visited once with i before j, so the Solana pair only ever appears as
            // solana then solana-devnet, the row order.
            EXPECT_NE(list[i].rpc_url, list[j].rpc_url) << list[i].id << " / " << list[j].id;
            if (list[i].id == "solana" && list[j].id == "solana-devnet")
                EXPECT_EQ(list[i].explorer, list[j].explorer);
            else
                EXPECT_NE(list[i].explorer, list[j].explorer) << list[i].id << " / " << list[j].id;
        }
    // Unlike the other rows, the two Solana endpoints are pinned to exact values.
    EXPECT_EQ(network_by_id("solana").value().rpc_url, "https://api.mainnet-beta.solana.com");
    EXPECT_EQ(network_by_id("solana-devnet").value().rpc_url, "https://api.devnet.solana.com");
}

TEST_F(Networks, KindNames) {
    EXPECT_EQ(network_kind_name(NetworkKind::Evm), "evm");
    EXPECT_EQ(network_kind_name(NetworkKind::Solana), "solana");
    // The numeric values of the enum are pinned as well as its names, so reordering the
    // enumerators fails here.
    EXPECT_EQ(static_cast<int>(NetworkKind::Evm), 0);
    EXPECT_EQ(static_cast<int>(NetworkKind::Solana), 1);
}

TEST_F(Networks, LookupFindsEveryRow) {
    // Every default row must come back whole under its own id.
    for (const auto &expected : defaults_) {
        auto found = network_by_id(expected.id);
        ASSERT_TRUE(found) << expected.id;
        EXPECT_EQ(*found, expected);
    }
}

TEST_F(Networks, LookupIsByteForByte) {
    // Near misses in case, spacing, separator and length must all fail. The two strings built with
    // an explicit length keep an embedded NUL, so a lookup that stopped at the NUL would wrongly
    // find ethereum or base.
    const std::string cases[] = {
        "Ethereum", " ethereum", "ethereum ", "ETHEREUM", "", "eth", "solana_devnet", "base sepolia",
        "Solana", "mainnet", std::string("ethereum\0", 9), std::string("base\0-sepolia", 13),
    };
    for (const auto &id : cases) {
        auto found = network_by_id(id);
        ASSERT_FALSE(found) << id;
        // The error quotes the id exactly as given, for example unknown network '' for the empty
        // id.
        EXPECT_EQ(found.error().render(), "unknown network '" + id + "'");
    }
}

// Sets one row's variable at a time to a loopback URL ending in the row's id and expects exactly
// that row to change. Each variable is removed before the next row, so the overrides do not pile
// up.
TEST_F(Networks, EachRowHasItsOwnOverrideVariable) {
    for (const auto &row : kRows) {
        SCOPED_TRACE(row.override_var);
        const std::string url = std::string("http://127.0.0.1:8545/") + row.id;
        set(row.override_var, url);
        EXPECT_EQ(changed_rows(), std::vector<std::string>{row.id});
        EXPECT_EQ(rpc_of(row.id), url);
        unsetenv(row.override_var);
    }
    // With every variable removed again, all endpoints are back to their defaults.
    EXPECT_TRUE(changed_rows().empty());
}

TEST_F(Networks, OverrideValueIsTakenAsItStands) {
    // used says whether the value replaces the default. An empty value is ignored, other valid
    // UTF-8 is taken without trimming or URL checks, and invalid UTF-8 leaves the default.
    struct Case { std::string value; bool used; };
    const Case cases[] = {
        {"", false},
        {" ", true},
        {" https://rpc.example/ ", true},
        {"not a url", true},
        {"https://rpc.example/\u00e9", true},
        {"\xff\xfe", false},            // not UTF-8
        {"https://x/\xed\xa0\x80", false},  // an encoded surrogate is not UTF-8 either
    };
    // Each set overwrites the previous case's value, so no unset is needed between cases; TearDown
    // removes the last one.
    for (const auto &c : cases) {
        set("BRISVANE_RPC_POLYGON", c.value);
        EXPECT_EQ(rpc_of("polygon"), c.used ? c.value : default_rpc_of("polygon")) << '"' << c.value << '"';
    }
}

// Traces the order of precedence for the mainnet row: its own variable, then SOLANA_RPC_URL, then
// the default, and an empty value counts as unset at each level. The devnet row never reads the
// shared variable.
TEST_F(Networks, SolanaRpcUrlAppliesToSolanaOnlyBelowItsOwnOverride) {
    const std::string own = "https://own.example", shared = "https://shared.example";
    const std::string mainnet = default_rpc_of("solana"), devnet = default_rpc_of("solana-devnet");

    set("SOLANA_RPC_URL", shared);
    EXPECT_EQ(changed_rows(), std::vector<std::string>{"solana"});
    EXPECT_EQ(rpc_of("solana"), shared);
    EXPECT_EQ(rpc_of("solana-devnet"), devnet);

    set("BRISVANE_RPC_SOLANA", own);
    EXPECT_EQ(rpc_of("solana"), own);

    set("BRISVANE_RPC_SOLANA", "");
    // Emptying the row's own variable falls back to the shared one, not to the default.
    EXPECT_EQ(rpc_of("solana"), shared);

    set("SOLANA_RPC_URL", "");
    EXPECT_EQ(rpc_of("solana"), mainnet);

    set("BRISVANE_RPC_SOLANA_DEVNET", own);
    set("SOLANA_RPC_URL", shared);
    // With both set, devnet takes its own variable while mainnet keeps the shared one.
    EXPECT_EQ(rpc_of("solana-devnet"), own);
    EXPECT_EQ(rpc_of("solana"), shared);
}

// Nothing is cached: each networks() or network_by_id call sees the variable as it is at that
// moment.
TEST_F(Networks, EnvironmentIsReadOnEveryCall) {
    const std::string before = rpc_of("base-sepolia");
    set("BRISVANE_RPC_BASE_SEPOLIA", "https://first.example");
    EXPECT_EQ(rpc_of("base-sepolia"), "https://first.example");
    set("BRISVANE_RPC_BASE_SEPOLIA", "https://second.example");
    // Index 9 is base-sepolia, the tenth row of kRows.
    EXPECT_EQ(networks().value()[9].rpc_url, "https://second.example");
    unsetenv("BRISVANE_RPC_BASE_SEPOLIA");
    EXPECT_EQ(rpc_of("base-sepolia"), before);
}

TEST_F(Networks, NewRecordTakesFieldsInOrderAndAppliesItsOverride) {
    // The arguments follow Network's field order from id through testnet, so with no override set
    // the record equals the aggregate built from the same values.
    const Network plain = network_new("test-net", "Test Net", NetworkKind::Solana, 7, "TST", 4,
                                      "https://default.example", "https://explorer.example", "?x=1", true)
                              .value();
    const Network expected{"test-net", "Test Net", NetworkKind::Solana, 7, "TST", 4,
                           "https://default.example", "https://explorer.example", "?x=1", true};
    EXPECT_EQ(plain, expected);

    // The variable name uses the full upper-case mapping of the id.
    set("BRISVANE_RPC_STRASSE_NET", "https://override.example");
    // The id with ß maps to STRASSE_NET: ß becomes SS and the hyphen an underscore, as
    // base-sepolia maps to BRISVANE_RPC_BASE_SEPOLIA.
    const Network overridden = network_new("stra\u00dfe-net", "S", NetworkKind::Evm, 1, "S", 18,
                                           "https://default.example", "https://e.example", "", false)
                                   .value();
    EXPECT_EQ(overridden.rpc_url, "https://override.example");
}

TEST_F(Networks, InterfaceEntryLeavesOutEndpointAndSuffix) {
    set("BRISVANE_RPC_SOLANA_DEVNET", "https://secret-endpoint.example");
    JsonWriter<std::string> out;
    out.begin_array();
    write_network_entry(out, network_by_id("ethereum").value());
    write_network_entry(out, network_by_id("solana-devnet").value());
    out.end_array();
    // finish consumes the writer and yields either the text or an error, which is rendered if the
    // assertion fails.
    auto text = std::move(out).finish();
    ASSERT_TRUE(text) << text.error().render();
    // Explorers are read back from the table, so the expected text pins only the key order and
    // which fields appear; the devnet explorer suffix is also absent.
    const std::string ethereum_explorer = network_by_id("ethereum").value().explorer;
    const std::string solana_explorer = network_by_id("solana-devnet").value().explorer;
    EXPECT_EQ(*text,
              R"([{"id":"ethereum","name":"Ethereum","kind":"evm","chain_id":1,"symbol":"ETH","decimals":18,)"
              R"("explorer":")" + ethereum_explorer + R"(","testnet":false},)"
              R"({"id":"solana-devnet","name":"Solana Devnet","kind":"solana","chain_id":0,"symbol":"SOL",)"
              R"("decimals":9,"explorer":")" + solana_explorer + R"(","testnet":true}])");

    JsonWriter<std::string> sepolia;
    write_network_entry(sepolia, network_by_id("sepolia").value());
    // The search includes the trailing comma, so the large chain id must be written in full as a
    // plain integer, followed by the next key.
    EXPECT_NE(std::move(sepolia).finish().value().find(R"("chain_id":11155111,)"), std::string::npos);
}

}  // namespace
}  // namespace brisvane
