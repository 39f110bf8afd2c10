// The balance list against a scripted node: which questions it asks in
// which order, which failures end it and which become a row.
#include "portfolio/portfolio.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "networks/tokens.hpp"
#include "fake_node.hpp"
#include "page_json.hpp"
#include "temp_dir.hpp"
#include "token_chain.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

// An EIP-55 test vector, stored as the vault stores it.
const std::string kEvm = "0x52908400098527886E0F7030069857D2E4169EE7";
// kEvmLower is kEvm in lower case. Every balance question is expected to carry this form, not the
// checksummed one stored in the account.
const std::string kEvmLower = "0x52908400098527886e0f7030069857d2e4169ee7";
// The test account's Solana address. It is also the owner written into every fabricated token
// account.
const std::string kSol = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
// USDC and USDT rows are expected on ethereum before any token listed in settings, with these
// lower-case addresses, although the settings file never names them.
const std::string kUsdc = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";
const std::string kUsdt = "0xdac17f958d2ee523a2206206994597c13d831ec7";
const std::string kDai = "0x6b175474e89094c44da98b954eedeac495271d0f";
// A token row for a mint gets a symbol made of the mint's first four and last four characters
// joined by an ellipsis, as the Solana tests expect.
const std::string kMintA = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
const std::string kMintB = "2b1kV6DkPAnxd5ixfnxCpjxmKwqjjaYmCZfHsFu24GXo";

// Builds one entry of a jsonParsed token-account answer. The raw amount is a string and decimals
// an int. uiAmountString is always "x", so an expected amount such as "0.000001" shows that the
// amount was computed from amount and decimals, not copied from that field.
json token_account(const std::string &mint, const std::string &amount, int decimals) {
    return json{{"pubkey", "11111111111111111111111111111111"},
                {"account",
                 {{"data",
                   {{"program", "spl-token"},
                    {"parsed",
                     {{"type", "account"},
                      {"info",
                       {{"mint", mint},
                        {"owner", kSol},
                        {"tokenAmount", {{"amount", amount}, {"decimals", decimals}, {"uiAmountString", "x"}}}}}}}}},
                  {"lamports", 2039280}}}};
}

// Wraps the accounts in the context/value shape of a Solana answer, with value as a JSON array.
json holdings_answer(std::vector<json> accounts) {
    return json{{"context", {{"slot", 1}}}, {"value", json(std::move(accounts))}};
}

// Each test gets a new fixture. That gives a fresh home directory through BRISVANE_HOME, so a
// settings.json written by one test never reaches another, and a FakeNode that records every
// request in arrival order.
class Portfolios : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv home_env{"BRISVANE_HOME", home.path()};
    FakeNode node;
    // The account carries the checksummed EVM address and the Solana address. Expected portfolios
    // name these stored forms as their address.
    AccountMeta account{0, "Account 1", kEvm, kSol};

    // The native symbol and decimals follow the kind alone (SOL with 9, otherwise ETH with 18), so
    // even the bsc network expects an ETH row. The RPC URL always points at the fixture's node.
    Network network(std::string id, NetworkKind kind) const {
        Network n;
        n.id = std::move(id);
        n.name = n.id;
        n.kind = kind;
        n.symbol = kind == NetworkKind::Solana ? "SOL" : "ETH";
        n.decimals = kind == NetworkKind::Solana ? 9 : 18;
        n.rpc_url = node.url();
        return n;
    }

    void write_settings(std::string_view text) const { write_test_file(home / "settings.json", text); }

    // The RPC method of every recorded request, in order, so a test checks the order of questions
    // as well as their number.
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto &r : node.requests()) out.push_back(r.rpc_method);
        return out;
    }
    // The "to" of every eth_call, in order.
    std::vector<std::string> call_targets() const {
        std::vector<std::string> out;
        for (const auto &r : node.requests("eth_call")) out.push_back(r.params.at(0).at("to").get<std::string>());
        return out;
    }
};

// The DAI entry for "base" belongs to another network and is never asked for. Only the ethereum
// entry follows USDC and USDT.
TEST_F(Portfolios, EvmNativeThenEachListedToken) {
    write_settings(R"({"tokens":[{"network":"ethereum","address":")" + kDai +
                   R"(","symbol":"DAI","decimals":18},{"network":"base","address":")" + kDai +
                   R"(","symbol":"DAI","decimals":18}]})");
    node.on("eth_getBalance", json("0x1bc16d674ec80000"));  // 2 ETH
    // eth_call answers are used in the order they are scripted. USDC gets 2500000, which at 6
    // decimals reads "2.5". USDT gets 0. DAI gets 10^18, which at 18 decimals reads "1".
    node.on("eth_call", json("0x" + word(2500000)));
    node.on("eth_call", json("0x" + word(0)));
    node.on("eth_call", json("0x" + word(1000000000000000000ULL)));

    const auto portfolio = portfolio_balances(network("ethereum", NetworkKind::Evm), account);
    ASSERT_TRUE(portfolio) << portfolio.error().render();
    const Portfolio expected{"ethereum", kEvm, {
        {"ETH", std::nullopt, 18, "2000000000000000000", "2", std::nullopt},
        {"USDC", kUsdc, 6, "2500000", "2.5", std::nullopt},
        {"USDT", kUsdt, 6, "0", "0", std::nullopt},
        {"DAI", kDai, 18, "1000000000000000000", "1", std::nullopt},
    }};
    EXPECT_EQ(*portfolio, expected);
    // One native question first, then exactly one eth_call per token row.
    EXPECT_EQ(methods(), (std::vector<std::string>{"eth_getBalance", "eth_call", "eth_call", "eth_call"}));
    EXPECT_EQ(call_targets(), (std::vector<std::string>{kUsdc, kUsdt, kDai}));
    // Every balance is asked for the account's own address, in lower case.
    EXPECT_EQ(node.requests("eth_getBalance").at(0).body,
              R"({"id":1,"jsonrpc":"2.0","method":"eth_getBalance","params":[")" + kEvmLower + R"(","latest"]})");
    // The call data of each token question ends with the account's address without its 0x,
    // lower-cased, as the argument of the balance query.
    for (const auto &r : node.requests("eth_call"))
        EXPECT_TRUE(r.params.at(0).at("data").get<std::string>().ends_with(kEvmLower.substr(2)));
}

TEST_F(Portfolios, EvmTokenFailuresBecomeRowsAndTheListGoesOn) {
    // The same address in mixed case. The expected DAI row keeps it exactly as written in settings
    // instead of lower-casing it.
    const std::string mixed_case = "0x6B175474E89094C44Da98b954EedeAC495271d0F";  // DAI, EIP-55
    write_settings(R"({"tokens":[)"
                   R"({"network":"ethereum","address":"0x1234","symbol":"BAD","decimals":3},)"
                   R"({"network":"ethereum","address":")" + mixed_case + R"(","symbol":"DAI","decimals":18}]})");
    node.on("eth_getBalance", json("0x0"));
    // A node error becomes the row's error with its method prefix. An empty "0x" answer becomes
    // "short ABI word".
    node.on("eth_call", NodeAnswer::rpc_error(3, "execution reverted"));  // USDC
    node.on("eth_call", json("0x"));                                        // USDT: no code there
    node.on("eth_call", json("0x" + word(7)));                                     // DAI

    const auto portfolio = portfolio_balances(network("ethereum", NetworkKind::Evm), account);
    ASSERT_TRUE(portfolio) << portfolio.error().render();
    // A failed token row keeps raw "0" and amount "?" next to its error, and the list goes on.
    // Rows follow settings order, so BAD comes before DAI. DAI's 7 at 18 decimals reads
    // 0.000000000000000007.
    const std::vector<AssetBalance> expected = {
        {"ETH", std::nullopt, 18, "0", "0", std::nullopt},
        {"USDC", kUsdc, 6, "0", "?", "eth_call: execution reverted"},
        {"USDT", kUsdt, 6, "0", "?", "short ABI word"},
        {"BAD", "0x1234", 3, "0", "?", "EVM address must be 40 hex characters"},
        {"DAI", mixed_case, 18, "7", "0.000000000000000007", std::nullopt},
    };
    EXPECT_EQ(portfolio->assets, expected);
    // The token whose address does not parse is never asked for.
    EXPECT_EQ(call_targets(), (std::vector<std::string>{kUsdc, kUsdt, kDai}));
}

TEST_F(Portfolios, EvmWholeListFailures) {
    // The native balance comes first: a failure there leaves no token rows.
    node.on("eth_getBalance", NodeAnswer::rpc_error(-32000, "header not found"));
    // A node error on the native balance ends the whole list as the call's error.
    const auto failed = portfolio_balances(network("ethereum", NetworkKind::Evm), account);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().render(), "eth_getBalance: header not found");
    EXPECT_EQ(methods(), std::vector<std::string>{"eth_getBalance"});

    std::string gone_url;
    {
        // The node is destroyed when the block ends, so its URL names a port nothing answers. The
        // failure keeps the eth_getBalance prefix and wraps the client's text in "network error
        // (".
        FakeNode gone;
        gone_url = gone.url();
    }
    Network unreachable = network("ethereum", NetworkKind::Evm);
    unreachable.rpc_url = gone_url;
    const auto offline = portfolio_balances(unreachable, account);
    ASSERT_FALSE(offline);
    EXPECT_TRUE(offline.error().render().starts_with("eth_getBalance: network error (")) << offline.error().render();

    // A stored address that does not parse fails before any question.
    AccountMeta broken = account;
    // This differs from kEvm only in the case of one letter near the end ("Ee7" for "EE7"), so the
    // checksum no longer matches.
    broken.evm = "0x52908400098527886E0F7030069857D2E4169Ee7";
    const auto bad = portfolio_balances(network("ethereum", NetworkKind::Evm), broken);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().render(), "EVM address checksum mismatch (possible typo)");
    // The one request is the eth_getBalance from the first part. The broken address added none.
    EXPECT_EQ(node.requests().size(), 1u);
}

TEST_F(Portfolios, EvmNetworkWithoutTokens) {
    // bsc has no listed tokens, so only the native question is asked. 0xa is 10, which at 18
    // decimals reads 0.00000000000000001.
    node.on("eth_getBalance", json("0xa"));
    const auto portfolio = portfolio_balances(network("bsc", NetworkKind::Evm), account);
    ASSERT_TRUE(portfolio) << portfolio.error().render();
    EXPECT_EQ(*portfolio, (Portfolio{"bsc", kEvm, {{"ETH", std::nullopt, 18, "10", "0.00000000000000001", std::nullopt}}}));
    EXPECT_EQ(methods(), std::vector<std::string>{"eth_getBalance"});
}

TEST_F(Portfolios, SolanaNativeThenHoldingsOfBothPrograms) {
    node.on("getBalance", json{{"context", {{"slot", 1}}}, {"value", 1500000000}});
    // kMintB with amount "0" gives no row. The two kMintA accounts stay as separate rows in the
    // node's order and are not summed.
    node.on("getTokenAccountsByOwner", holdings_answer({token_account(kMintA, "1", 6), token_account(kMintB, "0", 9),
                                                        token_account(kMintA, "250", 6)}));
    // The second program's answer: "+42" is read as 42, which at 2 decimals reads 0.42.
    node.on("getTokenAccountsByOwner", holdings_answer({token_account(kMintB, "+42", 2)}));

    const auto portfolio = portfolio_balances(network("solana", NetworkKind::Solana), account);
    ASSERT_TRUE(portfolio) << portfolio.error().render();
    const std::string a_symbol = "EPjF\xE2\x80\xA6" "Dt1v";
    const std::string b_symbol = "2b1k\xE2\x80\xA6" "4GXo";
    const Portfolio expected{"solana", kSol, {
        {"SOL", std::nullopt, 9, "1500000000", "1.5", std::nullopt},
        {a_symbol, kMintA, 6, "1", "0.000001", std::nullopt},
        {a_symbol, kMintA, 6, "250", "0.00025", std::nullopt},
        {b_symbol, kMintB, 2, "42", "0.42", std::nullopt},
    }};
    EXPECT_EQ(*portfolio, expected);

    const auto requests = node.requests();
    // Three questions in a fixed order: the native balance, then token accounts under each of the
    // two programId values. Both holdings questions ask for confirmed commitment and jsonParsed
    // encoding.
    ASSERT_EQ(requests.size(), 3u);
    const std::string head = R"({"id":1,"jsonrpc":"2.0","method":)";
    EXPECT_EQ(requests[0].body, head + R"("getBalance","params":[")" + kSol + R"(",{"commitment":"confirmed"}]})");
    EXPECT_EQ(requests[1].body, head + R"("getTokenAccountsByOwner","params":[")" + kSol +
                                    R"(",{"programId":"TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"},)"
                                    R"({"commitment":"confirmed","encoding":"jsonParsed"}]})");
    EXPECT_EQ(requests[2].body, head + R"("getTokenAccountsByOwner","params":[")" + kSol +
                                    R"(",{"programId":"TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb"},)"
                                    R"({"commitment":"confirmed","encoding":"jsonParsed"}]})");
}

TEST_F(Portfolios, SolanaWithoutHoldingsGivesTheNativeRowOnly) {
    // Custom tokens are an EVM matter; a stray entry for Solana is not asked for.
    write_settings(R"({"tokens":[{"network":"solana-devnet","address":")" + kDai + R"(","symbol":"DAI","decimals":18}]})");
    // Each answer leaves only the native row: an empty list, accounts whose amount is zero or
    // unreadable, a value that is an object rather than an array, no value at all, and a null
    // result.
    const json empty_answers[] = {
        holdings_answer({}),
        holdings_answer({token_account(kMintA, "0", 6), token_account(kMintB, "x", 6)}),
        json{{"context", {{"slot", 1}}}, {"value", {{"0", token_account(kMintA, "5", 6)}}}},  // an object
        json{{"context", {{"slot", 1}}}},
        json(nullptr),
    };
    // Each case gets its own node, so no scripted answer carries over from one case to the next.
    for (const auto &answer : empty_answers) {
        FakeNode scripted;
        // getBalance answers without a context member and is still read.
        scripted.on("getBalance", json{{"value", 0}});
        scripted.on("getTokenAccountsByOwner", answer);
        Network devnet = network("solana-devnet", NetworkKind::Solana);
        devnet.rpc_url = scripted.url();
        const auto portfolio = portfolio_balances(devnet, account);
        ASSERT_TRUE(portfolio) << portfolio.error().render();
        EXPECT_EQ(*portfolio, (Portfolio{"solana-devnet", kSol, {{"SOL", std::nullopt, 9, "0", "0", std::nullopt}}}))
            << answer.dump();
        // Both holdings questions are asked even when the first gives nothing usable. The node
        // repeats its last scripted answer for the second one.
        EXPECT_EQ(scripted.requests().size(), 3u);
    }
}

TEST_F(Portfolios, SolanaWholeListFailures) {
    // For each case: the holdings answers in order, the balance answer, the expected error and how
    // many requests were made before the list ended.
    struct Case { std::string name; std::vector<NodeAnswer> holdings; NodeAnswer balance; std::string error; size_t calls; };
    const Case cases[] = {
        {"balance fails", {}, NodeAnswer::rpc_error(-32602, "Invalid param"), "getBalance: Invalid param", 1},
        {"balance unreadable", {}, NodeAnswer::result(json{{"value", nullptr}}), "bad getBalance response", 1},
        {"SPL Token fails", {NodeAnswer::raw(429, R"({"error":{"code":429,"message":"Too many requests"}})")},
         NodeAnswer::result(json{{"value", 5}}), "getTokenAccountsByOwner: Too many requests", 2},
        {"Token-2022 fails after SPL Token answered",
         {NodeAnswer::result(holdings_answer({token_account(kMintA, "1", 6)})),
          NodeAnswer::rpc_error(-32600, "Invalid request")},
         NodeAnswer::result(json{{"value", 5}}), "getTokenAccountsByOwner: Invalid request", 3},
    };
    // Any failure of the balance or of either holdings question ends the list. This holds even
    // after the first program answered with a usable row.
    for (const auto &c : cases) {
        FakeNode scripted;
        scripted.on("getBalance", c.balance);
        for (const auto &answer : c.holdings) scripted.on("getTokenAccountsByOwner", answer);
        Network solana = network("solana", NetworkKind::Solana);
        solana.rpc_url = scripted.url();
        const auto portfolio = portfolio_balances(solana, account);
        ASSERT_FALSE(portfolio) << c.name;
        EXPECT_EQ(portfolio.error().render(), c.error) << c.name;
        EXPECT_EQ(scripted.requests().size(), c.calls) << c.name;
    }
}

// The second program's empty answer adds no row.
TEST_F(Portfolios, ResultJsonOfANodeAnswer) {
    node.on("getBalance", json{{"value", 2}});
    node.on("getTokenAccountsByOwner", holdings_answer({token_account(kMintA, "1", 6)}));
    node.on("getTokenAccountsByOwner", holdings_answer({}));
    const auto portfolio = portfolio_balances(network("solana", NetworkKind::Solana), account);
    ASSERT_TRUE(portfolio) << portfolio.error().render();
    EXPECT_EQ(portfolio_to_json(*portfolio).value(),
              R"({"network":"solana","address":")" + kSol + R"(","assets":[)"
              R"({"symbol":"SOL","address":null,"decimals":9,"raw":"2","amount":"0.000000002","error":null},)"
              R"({"symbol":"EPjF)" "\xE2\x80\xA6" R"(Dt1v","address":")" + kMintA +
              R"(","decimals":6,"raw":"1","amount":"0.000001","error":null}]})");
}

}  // namespace
}  // namespace brisvane
