// get_balances and add_token in-process against a scripted node: the order
// of their steps, their messages, and what add_token leaves in settings.json.
#include "commands/commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "networks/tokens.hpp"
#include "fake_node.hpp"
#include "file_size_limit.hpp"
#include "patience.hpp"
#include "private_tmpfs.hpp"
#include "recovery_phrases.hpp"
#include "temp_dir.hpp"
#include "token_chain.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

// EIP-55 vectors, used as token contracts.
const std::string kWethMixed = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const std::string kWeth = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
const std::string kDaiMixed = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
const std::string kDai = "0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359";
const std::string kUsdc = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";
const std::string kUsdt = "0xdac17f958d2ee523a2206206994597c13d831ec7";
const std::string kSolanaRefusal =
    "custom tokens are only for EVM networks (Solana tokens are detected automatically)";
// An address without code.
const std::string kPerson = "0xdbf03b407c01e7cd3cbea99509d93f8dddc8c6fb";

// Searches only the balance group, so a command missing from it throws rather than running from
// another group.
const CommandRow &row(std::string_view name) {
    for (const auto &r : balance_commands())
        if (r.name == name) return r;
    throw std::runtime_error("no row " + std::string(name));
}

class BalanceCommands : public ::testing::Test {
protected:
    // Each test gets its own data folder through BRISVANE_HOME, and every network's RPC address
    // points at the same scripted node.
    TempDir home;
    ScopedEnv home_env{"BRISVANE_HOME", home.path()};
    // No stick anywhere and no session: both commands work locked.
    ScopedEnv no_stick{"BRISVANE_TEST_MOUNT", std::nullopt};
    FakeNode node;
    // Scripts contract answers on the node: code, symbol, decimals and token balance per address.
    TokenChain chain{node};
    ScopedEnv rpc_ethereum{"BRISVANE_RPC_ETHEREUM", node.url()};
    ScopedEnv rpc_base{"BRISVANE_RPC_BASE", node.url()};
    ScopedEnv rpc_base_sepolia{"BRISVANE_RPC_BASE_SEPOLIA", node.url()};
    ScopedEnv rpc_solana{"BRISVANE_RPC_SOLANA", node.url()};
    ScopedEnv rpc_solana_devnet{"BRISVANE_RPC_SOLANA_DEVNET", node.url()};
    std::shared_ptr<Inner> inner = std::make_shared<Inner>();

    Reply run(std::string_view command, json args) { return run_command(row(command), std::move(args), inner); }
    Reply add(std::string_view network, std::string_view address) {
        return run("add_token", {{"network", network}, {"address", address}});
    }

    std::string settings_file() const { return home / "settings.json"; }
    std::string settings_text() const { return read_test_file(settings_file()); }
    Settings stored() const { return parse_settings(settings_text()).value(); }
    // The RPC methods the node received, in arrival order, for checking which steps ran and in
    // what order.
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto &r : node.requests()) out.push_back(r.rpc_method);
        return out;
    }
};

TEST(BalanceCommandRows, BothRunOnTheBlockingPool) {
    std::vector<std::string> names;
    for (const auto &r : balance_commands()) {
        names.emplace_back(r.name);
        EXPECT_EQ(r.runs, Runs::blocking_pool) << r.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"get_balances", "add_token"}));
    // Both commands are also reachable through the full command table.
    for (std::string_view name : {"get_balances", "add_token"})
        EXPECT_NE(std::ranges::find(command_table(), name, &CommandRow::name), command_table().end()) << name;
}

TEST_F(BalanceCommands, GetBalancesFailuresInTheirOrder) {
    struct Case {
        const char *what;
        bool vault;
        json args;
        std::string message;
    };
    const Case cases[] = {
        // The vault comes first, even before the network.
        {"no vault", false, {{"network", "Base"}, {"account", 7}},
         "no wallet found at " + (home / "vault.json") + ": No such file or directory"},
        {"network in the wrong case", true, {{"network", "Base"}, {"account", 7}}, "unknown network 'Base'"},
        {"network with a blank", true, {{"network", " base"}, {"account", 0}}, "unknown network ' base'"},
        {"account 7 of 0 and 1", true, {{"network", "base"}, {"account", 7}}, "no account with index 7"},
        {"account as text", true, {{"network", "base"}, {"account", "0"}},
         R"(invalid args for command get_balances: "account" must be an unsigned 32-bit integer, got "0")"},
        {"account beyond 32 bits", true, {{"network", "base"}, {"account", 4294967296}},
         R"(invalid args for command get_balances: "account" must be an unsigned 32-bit integer, got 4294967296)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from no vault, and all but the first write one again, so the vault
        // check is the only thing that differs in the first case.
        std::filesystem::remove(home / "vault.json");
        if (c.vault) write_test_vault(home.path(), test_vault(test_wallet_id));
        Reply reply = run("get_balances", c.args);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.message);
    }
    // None of these failures reaches the node: each is decided from local files and arguments.
    EXPECT_TRUE(node.requests().empty());
}

TEST_F(BalanceCommands, GetBalancesWithOnlyTheVaultFile) {
    write_test_vault(home.path(), test_vault(test_wallet_id));
    // The WETH contract answers its symbol and a balance of 250. With 18 decimals, 250 raw units
    // read as 0.00000000000000025.
    chain.set(kWeth, TokenChain::Contract{NodeAnswer::result(string_answer("WETH")), {}, 250});
    write_test_file(settings_file(),
                    R"({"tokens":[{"network":"base","address":")" + kWeth + R"(","symbol":"WETH","decimals":18}]})");

    // The reply carries account 1's stored EVM address, derived from the test phrase.
    Reply reply = run("get_balances", {{"network", "base"}, {"account", 1}});
    ASSERT_TRUE(reply) << reply.error();
    // Account 1's stored EVM address; the built-in USDC has no contract on
    // this node, so its row carries the failure.
    EXPECT_EQ(*reply,
              R"({"network":"base","address":")" + abandon_about().account(1).evm + R"(","assets":[)"
              R"({"symbol":"ETH","address":null,"decimals":18,"raw":"1000000000000000000","amount":"1","error":null},)"
              R"({"symbol":"USDC","address":"0x833589fcd6edb6e08f4c7c32d4f71b54bda02913","decimals":6,"raw":"0",)"
              R"("amount":"?","error":"short ABI word"},)"
              R"({"symbol":"WETH","address":")" + kWeth + R"(","decimals":18,"raw":"250",)"
              R"("amount":"0.00000000000000025","error":null}]})");
    EXPECT_FALSE(inner->session.lock()->has_value());
}

TEST_F(BalanceCommands, GetBalancesWholeListFailurePassesThrough) {
    write_test_vault(home.path(), test_vault(test_wallet_id));
    // Every request fails, so the first call, the native balance, fails the whole command with the
    // method name as prefix, and nothing else is asked.
    node.handle([](const NodeRequest &) { return NodeAnswer::rpc_error(-32000, "header not found"); });
    Reply reply = run("get_balances", {{"network", "ethereum"}, {"account", 0}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "eth_getBalance: header not found");
    EXPECT_EQ(methods(), std::vector<std::string>{"eth_getBalance"});
}

TEST_F(BalanceCommands, AddTokenFailuresWriteNothing) {
    chain.set(kWeth, "WETH", 18);
    // Each contract fails at a different step: an empty symbol answer, a reverted call, and a
    // decimals word of 256.
    chain.set(kDai, TokenChain::Contract{NodeAnswer::result("0x")});                      // symbol(): nothing
    chain.set(kUsdc, TokenChain::Contract{NodeAnswer::rpc_error(3, "execution reverted")});
    chain.set(kUsdt, TokenChain::Contract{NodeAnswer::result(string_answer("USDT")),
                                          NodeAnswer::result("0x" + word(256))});

    struct Case {
        const char *network;
        std::string address;
        std::string message;
        bool asks_node;
    };
    const Case cases[] = {
        {"Base", kWeth, "unknown network 'Base'", false},
        {"solana", kWeth, kSolanaRefusal, false},
        {"solana-devnet", kWeth, kSolanaRefusal, false},
        {"solana", "not an address", kSolanaRefusal, false},
        {"base", "0x1234", "EVM address must be 40 hex characters", false},
        {"base", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD", "EVM address checksum mismatch (possible typo)", false},
        {"base-sepolia", kPerson, "no contract at that address on Base Sepolia (testnet)", true},
        {"base", kPerson, "no contract at that address on Base", true},
        {"base", kDai, "token has no symbol()", true},
        {"base", kUsdc, "eth_call: execution reverted", true},
        {"base", kUsdt, "bad decimals", true},
    };
    // The settings hold an older entry for the same token and an unknown "note" key. Every failure
    // must leave these bytes exactly as they were.
    const std::string before = R"({"tokens":[{"network":"base","address":")" + kWeth +
                               R"(","symbol":"OLD","decimals":1}],"note":"kept"})";
    write_test_file(settings_file(), before);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.network) + " " + c.address);
        const size_t asked = node.requests().size();
        Reply reply = add(c.network, c.address);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.message);
        // Address and network checks fail locally; only the contract checks ask the node.
        EXPECT_EQ(node.requests().size() > asked, c.asks_node);
        EXPECT_EQ(settings_text(), before);
    }
    // No temporary file is left behind by any failure.
    EXPECT_FALSE(std::filesystem::exists(home / "settings.tmp"));
}

TEST_F(BalanceCommands, AddTokenNodeFailureOfTheCodeQueryPassesThrough) {
    // A 502 answer with an HTML body fails the code query with the HTTP status, and no settings
    // file is created.
    chain.answer_code_with(NodeAnswer::raw(502, "<html>bad gateway</html>", "text/html"));
    Reply reply = add("base", kWeth);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "eth_getCode: HTTP 502");
    EXPECT_EQ(methods(), std::vector<std::string>{"eth_getCode"});
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(BalanceCommands, AddTokenExactResultAndFile) {
    chain.set(kWeth, "WETH", 18);
    // Typed in EIP-55 mixed case with blanks around it.
    Reply reply = add("base", "  " + kWethMixed + "\t");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, R"({"network":"base","address":")" + kWeth + R"(","symbol":"WETH","decimals":18})");
    EXPECT_EQ(settings_text(), "{\n"
                               "  \"tokens\": [\n"
                               "    {\n"
                               "      \"network\": \"base\",\n"
                               "      \"address\": \"" + kWeth + "\",\n"
                               "      \"symbol\": \"WETH\",\n"
                               "      \"decimals\": 18\n"
                               "    }\n"
                               "  ]\n"
                               "}");
    // Code first, then symbol, then decimals, all at the lower-case address.
    ASSERT_EQ(methods(), (std::vector<std::string>{"eth_getCode", "eth_call", "eth_call"}));
    const auto requests = node.requests();
    // The code query asks about the lower-case address at the latest block.
    EXPECT_EQ(requests[0].params, json::array({kWeth, "latest"}));
    EXPECT_EQ(requests[1].params.at(0).at("data"), "0x" + std::string(kSymbolSelector));
    EXPECT_EQ(requests[2].params.at(0).at("data"), "0x" + std::string(kDecimalsSelector));
    EXPECT_EQ(requests[1].params.at(0).at("to"), kWeth);
}

TEST_F(BalanceCommands, AddTokenAcceptsTheFixedWordSymbol) {
    // The symbol as a fixed 32-byte word: the three ASCII bytes in hex, padded with zeros to 64
    // hex digits.
    std::string bytes32 = hex_encode({reinterpret_cast<const uint8_t *>("MKR"), 3});
    bytes32.resize(64, '0');
    chain.set(kDai, TokenChain::Contract{NodeAnswer::result("0x" + bytes32)});
    Reply reply = add("ethereum", kDai);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(json::parse(*reply)["symbol"], "MKR");
}

TEST_F(BalanceCommands, AddingTheSameTokenAgainReplacesItAtTheEnd) {
    chain.set(kWeth, "WETH", 18);
    chain.set(kDai, "DAI", 18);
    ASSERT_TRUE(add("base", kWeth));
    ASSERT_TRUE(add("base", kDai));
    ASSERT_TRUE(add("ethereum", kWeth));
    // Read anew: the contract now answers another symbol and decimals.
    chain.set(kWeth, "WETH2", 8);
    // The whole hex part is upper-cased. The reply shows the lower-case address, so this is taken
    // as the same token as the first addition.
    const std::string upper = "0x" + [] {
        std::string s = kWeth.substr(2);
        std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return s;
    }();
    Reply again = add("base", upper);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, R"({"network":"base","address":")" + kWeth + R"(","symbol":"WETH2","decimals":8})");
    const std::vector<TokenEntry> expected = {
        {"base", kDai, "DAI", 18},
        {"ethereum", kWeth, "WETH", 18},
        {"base", kWeth, "WETH2", 8},
    };
    // Re-adding base and WETH removes the earlier entry and appends the freshly read one at the
    // end. The ethereum entry for the same contract is a different token and stays.
    EXPECT_EQ(stored().tokens, expected);
}

TEST_F(BalanceCommands, BuiltInUsdcAddedStillShowsOneRow) {
    chain.set(kUsdc, "USDC", 6);
    Reply reply = add("ethereum", "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(stored().tokens, (std::vector<TokenEntry>{{"ethereum", kUsdc, "USDC", 6}}));

    write_test_vault(home.path(), test_vault(test_wallet_id));
    Reply balances = run("get_balances", {{"network", "ethereum"}, {"account", 0}});
    ASSERT_TRUE(balances) << balances.error();
    const json list = json::parse(*balances);
    std::vector<std::string> symbols;
    for (const auto &asset : list["assets"]) symbols.push_back(asset["symbol"]);
    // The built-in USDC and the added one with the same lower-cased address give a single row.
    EXPECT_EQ(symbols, (std::vector<std::string>{"ETH", "USDC", "USDT"}));
}

TEST_F(BalanceCommands, InvalidSettingsAreReplacedByTheNewEntryAlone) {
    chain.set(kWeth, "WETH", 18);
    // Three texts the reader refuses. In each case the addition still succeeds, and the file then
    // holds only the new entry.
    for (std::string_view broken : {std::string_view("{\"tokens\": [}"), std::string_view("{\"tokens\":[]} x"),
                                    std::string_view("\xff\xfe")}) {
        write_test_file(settings_file(), broken);
        ASSERT_TRUE(add("base", kWeth));
        EXPECT_EQ(settings_text(), settings_to_json(Settings{{{"base", kWeth, "WETH", 18}}}));
    }
}

// Four good entries, then a fifth as given (its members without braces).
std::string settings_with_fifth(std::string_view fifth_members) {
    std::string text = "{\n  \"tokens\": [\n";
    for (int i = 1; i <= 4; ++i) {
        char address[41];
        // 40 zero-padded hex digits. For example, i = 1 gives 36 zeros followed by a001.
        std::snprintf(address, sizeof address, "%040x", 0xa000 + i);
        text += "    {\"network\": \"base\", \"address\": \"0x" + std::string(address) + "\", \"symbol\": \"GOOD" +
                std::to_string(i) + "\", \"decimals\": 6},\n";
    }
    text += "    {" + std::string(fifth_members) + "}\n  ]\n}";
    return text;
}

// The names of the data folder that start with "settings.unreadable-".
std::set<std::string> kept_copies(const TempDir &home) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(home.path())) {
        const std::string name = entry.path().filename();
        if (name.starts_with("settings.unreadable-")) names.insert(name);
    }
    return names;
}

// Every name in the data folder.
std::set<std::string> entries_of(const TempDir &home) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(home.path())) names.insert(entry.path().filename());
    return names;
}

// For example, second 5 gives settings.unreadable-5.json, and a second attempt in that second
// gives settings.unreadable-5-2.json.
std::string copy_name(uint64_t second, int attempt = 1) {
    return "settings.unreadable-" + std::to_string(second) + (attempt > 1 ? "-" + std::to_string(attempt) : "") +
           ".json";
}

// A file the strict reader refuses, four good tokens before the bad entry:
// the new file holds the new entry alone, and the old bytes are kept whole.
TEST_F(BalanceCommands, UnreadableSettingsAreKeptBesideTheirReplacement) {
    chain.set(kWeth, "WETH", 18);
    const std::string fifth = R"("network": "base", "address": ")" + kDai + R"(", "symbol": "DAI", "decimals": 18)";
    const std::string whole = settings_with_fifth(fifth);
    // The whole text parses to five tokens, so each case below differs from a readable file only
    // by its one flaw.
    ASSERT_EQ(parse_settings(whole).value().tokens.size(), 5u);
    struct Case {
        const char *what;
        std::string bytes;
    };
    const Case cases[] = {
        {"decimals 256", settings_with_fifth(R"("network": "base", "address": ")" + kDai +
                                             R"(", "symbol": "DAI", "decimals": 256)")},
        {"a repeated key", settings_with_fifth(fifth + R"(, "symbol": "DAI2")")},
        {"cut short", whole.substr(0, whole.size() - 30)},
        {"not UTF-8", settings_with_fifth(R"("network": "base", "address": ")" + kDai +
                                          "\", \"symbol\": \"D\xff\xfe" "AI\", \"decimals\": 18")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Copies from the previous case are removed, so exactly one new copy must appear.
        for (const auto &name : kept_copies(home)) std::filesystem::remove(home / name);
        write_test_file(settings_file(), c.bytes);
        ASSERT_FALSE(parse_settings(c.bytes)) << "the reader must refuse it";

        // The copy is named after a second between these two readings, so any second in that range
        // is accepted.
        const uint64_t before = unix_now_secs();
        Reply reply = add("base", kWeth);
        const uint64_t after = unix_now_secs();
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(settings_text(), settings_to_json(Settings{{{"base", kWeth, "WETH", 18}}}));

        const auto copies = kept_copies(home);
        ASSERT_EQ(copies.size(), 1u);
        const std::string name = *copies.begin();
        bool of_its_second = false;
        for (uint64_t second = before; second <= after; ++second) of_its_second |= name == copy_name(second);
        EXPECT_TRUE(of_its_second) << name;
        EXPECT_EQ(read_test_file(home / name), c.bytes);
    }
}

TEST_F(BalanceCommands, ReadableOrMissingSettingsLeaveNoCopy) {
    chain.set(kWeth, "WETH", 18);
    // Missing.
    ASSERT_TRUE(add("base", kWeth));
    // Readable, with an extra key that the rewrite drops.
    const std::string readable = settings_with_fifth(R"("network": "base", "address": ")" + kDai +
                                                     R"(", "symbol": "DAI", "decimals": 18, "note": "x")");
    write_test_file(settings_file(), readable);
    ASSERT_TRUE(add("base", kWeth));
    // The five readable entries plus the new one make six, and a readable file is rewritten
    // without leaving a copy.
    EXPECT_EQ(stored().tokens.size(), 6u);
    EXPECT_TRUE(kept_copies(home).empty());
}

TEST_F(BalanceCommands, AnEarlierCopyOfTheSameSecondIsNotOverwritten) {
    chain.set(kWeth, "WETH", 18);
    // A fifth entry with only a network makes the whole file unreadable.
    const std::string broken = settings_with_fifth(R"("network": "base")");
    write_test_file(settings_file(), broken);
    // Earlier copies for every second the addition can fall in, however
    // late a loaded machine runs it.
    const uint64_t now = unix_now_secs();
    // kPatience bounds how long the addition may take, so copies are written for every second from
    // now to now plus that many seconds.
    const uint64_t last = now + static_cast<uint64_t>(kPatience.count());
    for (uint64_t second = now; second <= last; ++second)
        write_test_file(home / copy_name(second), "earlier " + std::to_string(second));

    ASSERT_TRUE(add("base", kWeth));
    ASSERT_LE(unix_now_secs(), last) << "the addition took longer than the copies reach";
    size_t second_copies = 0;
    for (uint64_t second = now; second <= last; ++second) {
        EXPECT_EQ(read_test_file(home / copy_name(second)), "earlier " + std::to_string(second));
        if (std::filesystem::exists(home / copy_name(second, 2))) {
            ++second_copies;
            EXPECT_EQ(read_test_file(home / copy_name(second, 2)), broken);
        }
    }
    EXPECT_EQ(second_copies, 1u);
    // Every second in the range has one earlier copy, which makes last - now + 1 copies, and the
    // addition adds one "-2" copy: last - now + 2 in all.
    EXPECT_EQ(kept_copies(home).size(), last - now + 2);
}

// Losing the old bytes silently is the fault: without a whole copy, the
// unreadable file stays as it is and the addition says why.
TEST_F(BalanceCommands, WithoutACopyTheUnreadableFileIsNotReplaced) {
    chain.set(kWeth, "WETH", 18);
    // 400 blanks and a negative decimals value make an unreadable file of over 600 bytes.
    const std::string broken = settings_with_fifth(std::string(400, ' ') + R"("decimals": -1)");
    write_test_file(settings_file(), broken);
    // The copy cannot be written in full; the new file (some 150 bytes) could.
    ASSERT_GT(broken.size(), 600u);
    ASSERT_LT(settings_to_json(Settings{{{"base", kWeth, "WETH", 18}}}).size(), 300u);
    {
        // Under a 300-byte file size limit, the copy of the unreadable file cannot be written,
        // while the new settings file could be. The addition must still fail, because the old
        // bytes would be lost.
        FileSizeLimit limit(300);
        Reply reply = add("base", kWeth);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "backing up unreadable settings: File too large");
    }
    EXPECT_EQ(settings_text(), broken);
    // Nothing of the copy that was cut off is left, under any name.
    EXPECT_EQ(entries_of(home), std::set<std::string>{"settings.json"});

    // Once a copy can be made, the addition goes through.
    ASSERT_TRUE(add("base", kWeth));
    EXPECT_EQ(stored().tokens, (std::vector<TokenEntry>{{"base", kWeth, "WETH", 18}}));
    size_t whole = 0;
    // Exactly one copy holds the old bytes whole.
    for (const auto &name : kept_copies(home)) whole += read_test_file(home / name) == broken;
    EXPECT_EQ(whole, 1u);
}

// A full disk: the copy of a 700 KiB unreadable file cannot be made on a
// 1 MiB file system. The addition fails as when the copy is cut off, and the
// copy leaves nothing behind, least of all a part of it under a copy's name.
TEST_F(BalanceCommands, OnAFullDiskTheCopyLeavesNothingBehind) {
    chain.set(kWeth, "WETH", 18);
    const std::string broken = settings_with_fifth(std::string(700 * 1024, ' ') + R"("decimals": -1)");
    std::string why;
    // A 1 MiB private file system is mounted over the data folder. When that cannot be done, the
    // function returns false with the reason, and the test is skipped.
    const bool ran = with_private_tmpfs(home.path(), 1 << 20, [&] {
        write_test_file(settings_file(), broken);
        Reply reply = add("base", kWeth);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "backing up unreadable settings: No space left on device");
        EXPECT_EQ(settings_text(), broken);
        EXPECT_EQ(entries_of(home), std::set<std::string>{"settings.json"});
    }, why);
    if (!ran) GTEST_SKIP() << why;
}

// A failed rewrite leaves no temporary file: here a folder stands where the
// settings file goes, and the rename onto it fails.
TEST_F(BalanceCommands, AFailedRewriteLeavesNoTemporaryFile) {
    chain.set(kWeth, "WETH", 18);
    // A folder where settings.json belongs makes the final rename fail. The folder stays empty,
    // and no temporary file remains beside it.
    std::filesystem::create_directory(home / "settings.json");
    Reply reply = add("base", kWeth);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Is a directory");
    EXPECT_EQ(entries_of(home), std::set<std::string>{"settings.json"});
    EXPECT_TRUE(std::filesystem::is_empty(home / "settings.json"));
}

TEST_F(BalanceCommands, UnwritableSettingsGiveTheSystemText) {
    chain.set(kWeth, "WETH", 18);
    chain.set(kDai, "DAI", 18);
    ASSERT_TRUE(add("base", kDai));
    const std::string before = settings_text();
    // The temporary file's place is taken by a folder.
    std::filesystem::create_directory(home / "settings.tmp");
    Reply reply = add("base", kWeth);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Is a directory");
    EXPECT_EQ(settings_text(), before);
}

// Each addition reads, changes and rewrites the file; at once, none may be
// lost to another's rewrite.
TEST_F(BalanceCommands, ConcurrentAdditionsLoseNoEntry) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 20; ++i) {
        char hex[41];
        // Zero-padded hex from 0x1000 up keeps string order equal to numeric order, so the list is
        // already sorted and can be compared with the sorted stored addresses.
        std::snprintf(hex, sizeof hex, "%040x", 0x1000 + i);
        tokens.push_back("0x" + std::string(hex));
        chain.set(tokens.back(), "T" + std::to_string(i), 6);
    }
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the threads need no lock on this vector.
    std::vector<std::string> failures(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i)
        threads.emplace_back([&, i] {
            Reply reply = add("base", tokens[i]);
            if (!reply) failures[i] = reply.error();
        });
    for (auto &t : threads) t.join();
    for (const auto &failure : failures) EXPECT_EQ(failure, "");

    std::vector<std::string> stored_addresses;
    for (const auto &entry : stored().tokens) stored_addresses.push_back(entry.address);
    std::ranges::sort(stored_addresses);
    EXPECT_EQ(stored_addresses, tokens);
}

TEST_F(BalanceCommands, TheSameTwoTokensAddedInParallelManyTimes) {
    chain.set(kWeth, "WETH", 18);
    chain.set(kDai, "DAI", 18);
    // The same race is run 25 times from a missing file. Each round, both entries must survive
    // both rewrites.
    for (int round = 0; round < 25; ++round) {
        std::filesystem::remove(settings_file());
        std::thread weth([&] { EXPECT_TRUE(add("base", kWeth)); });
        std::thread dai([&] { EXPECT_TRUE(add("base", kDai)); });
        weth.join();
        dai.join();
        auto entries = stored().tokens;
        ASSERT_EQ(entries.size(), 2u) << "round " << round << ": " << settings_text();
    }
}

}  // namespace
}  // namespace brisvane
