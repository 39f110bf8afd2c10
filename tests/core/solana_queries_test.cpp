// The Solana queries against a scripted node: the exact requests they send
// and how they read every kind of answer.
#include "solana/solana.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base58.hpp"
#include "fake_node.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

// Genesis hashes the scripted node answers with; the first is the text KnownClusters expects for
// "solana", the second for "solana-devnet".
const std::string kMainnetGenesis = "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d";
const std::string kDevnetGenesis = "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG";
// An owner address in base58 for balance requests; it is sent unchanged.
const std::string kOwner = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";

// A Solana network aimed at the fake node's url; its id decides which genesis hash
// check_solana_cluster demands, and its name appears in the refusal message.
Network solana_network(const std::string &url, std::string id, std::string name) {
    Network network;
    network.id = std::move(id);
    network.name = std::move(name);
    network.kind = NetworkKind::Solana;
    network.symbol = "SOL";
    network.decimals = 9;
    network.rpc_url = url;
    return network;
}

// A raw 200 answer, for numbers nlohmann would write differently.
NodeAnswer raw_result(std::string_view result) {
    // Spliced in as text, so answers such as 1.0, 1e3 or 18446744073709551616 reach the client
    // exactly as written.
    return NodeAnswer::raw(200, R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(result) + "}");
}

// Success becomes the decimal value and failure its rendered error, so each case compares one
// string.
std::string outcome_text(const Result<uint64_t> &r) { return r ? std::to_string(*r) : r.error().render(); }

TEST(SolanaQueries, ExactRequests) {
    FakeNode node;
    node.on("getGenesisHash", json(kMainnetGenesis));
    node.on("getBalance", json::parse(R"({"context":{"slot":1},"value":7})"));
    node.on("getLatestBlockhash",
            json::parse(R"({"context":{"slot":1},"value":{"blockhash":"11111111111111111111111111111111","lastValidBlockHeight":9}})"));
    node.on("getFeeForMessage", json::parse(R"({"context":{"slot":1},"value":5000})"));

    ASSERT_TRUE(check_solana_cluster(solana_network(node.url(), "solana", "Solana")));
    ASSERT_EQ(sol_balance(node.url(), kOwner).value(), 7u);
    // The base58 text of 32 "1" digits is 32 zero bytes, each leading "1" standing for one zero
    // byte.
    ASSERT_EQ(latest_blockhash(node.url()).value(), SolanaBlockhash{});
    // "foob" then fb ff: six bytes, standard base64 "Zm9vYvv/" with no padding, where the last
    // group brings in the "/" digit.
    const uint8_t message[] = {'f', 'o', 'o', 'b', 0xfb, 0xff};
    ASSERT_EQ(fee_for_message(node.url(), message).value(), 5000u);

    // One request per call, in call order.
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 4u);
    // Every body carries id 1, with its keys in alphabetical order and no spaces.
    const std::string head = R"({"id":1,"jsonrpc":"2.0","method":)";
    EXPECT_EQ(requests[0].body, head + R"("getGenesisHash","params":[]})");
    // Balance, blockhash and fee requests all ask for "confirmed" commitment; the genesis request
    // has empty params.
    EXPECT_EQ(requests[1].body, head + R"("getBalance","params":[")" + kOwner + R"(",{"commitment":"confirmed"}]})");
    EXPECT_EQ(requests[2].body, head + R"("getLatestBlockhash","params":[{"commitment":"confirmed"}]})");
    EXPECT_EQ(requests[3].body, head + R"("getFeeForMessage","params":["Zm9vYvv/",{"commitment":"confirmed"}]})");
}

TEST(SolanaQueries, BalanceAddressIsSentAsGiven) {
    FakeNode node;
    node.on("getBalance", json::parse(R"({"value":1})"));
    // Nothing checks the address before it is sent; the node's answer decides.
    ASSERT_TRUE(sol_balance(node.url(), " not base58 \"0\" "));
    // The text arrives as one string, quotes and spaces kept.
    EXPECT_EQ(node.requests().at(0).params, json::parse(R"([" not base58 \"0\" ",{"commitment":"confirmed"}])"));
}

TEST(SolanaQueries, ClusterCheck) {
    // The refusal names the network by its name field.
    const std::string devnet_refused =
        "RPC node is on a different Solana cluster than Solana Devnet. Refusing to continue.";
    const std::string mainnet_refused = "RPC node is on a different Solana cluster than Solana. Refusing to continue.";
    struct Case { std::string id, name; NodeAnswer answer; std::string error; };
    // Matching and crossed hashes come first, then answers of the wrong type, null, with a
    // trailing space or wrapped in an array, each refused as another cluster.
    const Case cases[] = {
        {"solana", "Solana", NodeAnswer::result(kMainnetGenesis), ""},
        {"solana-devnet", "Solana Devnet", NodeAnswer::result(kDevnetGenesis), ""},
        {"solana-devnet", "Solana Devnet", NodeAnswer::result(kMainnetGenesis), devnet_refused},
        {"solana", "Solana", NodeAnswer::result(kDevnetGenesis), mainnet_refused},
        {"solana", "Solana", NodeAnswer::result(12), mainnet_refused},
        {"solana", "Solana", NodeAnswer::result(nullptr), mainnet_refused},
        {"solana", "Solana", NodeAnswer::result(kMainnetGenesis + " "), mainnet_refused},
        {"solana", "Solana", NodeAnswer::result(json::array({kMainnetGenesis})), mainnet_refused},
        // A network without a known genesis hash passes whatever the answer.
        {"solana-localnet", "Local", NodeAnswer::result(12), ""},
        {"Solana", "Solana", NodeAnswer::result("anything"), ""},
        // A node error is the node's, for every network.
        {"solana", "Solana", NodeAnswer::rpc_error(-32601, "Method not found"), "getGenesisHash: Method not found"},
        {"solana-localnet", "Local", NodeAnswer::raw(503, "busy", "text/plain"), "getGenesisHash: HTTP 503"},
    };
    for (const auto &c : cases) {
        FakeNode node;
        node.on("getGenesisHash", c.answer);
        const auto checked = check_solana_cluster(solana_network(node.url(), c.id, c.name));
        // An empty string marks success, so passing and failing cases share one check.
        EXPECT_EQ(checked ? "" : checked.error().render(), c.error) << c.id << " " << c.answer.body;
    }

    // The node is destroyed when this block ends, so nothing answers at its url when the check
    // runs.
    std::string gone_url;
    {
        FakeNode gone;
        gone_url = gone.url();
    }
    const auto unreachable = check_solana_cluster(solana_network(gone_url, "solana-localnet", "Local"));
    ASSERT_FALSE(unreachable);
    // Only the start is fixed; the text in the brackets comes from the transport.
    EXPECT_TRUE(unreachable.error().render().starts_with("getGenesisHash: network error ("));
}

TEST(SolanaQueries, Balance) {
    struct Case { std::string result; std::string outcome; };
    // Only a non-negative integer that fits in 64 bits, under "value" of an object result, is a
    // balance: UINT64_MAX passes, one more fails, and 1.0 or 1e3 fail although their values are
    // whole.
    const Case cases[] = {
        {R"({"context":{"slot":1},"value":0})", "0"},
        {R"({"value":1000000000})", "1000000000"},
        {R"({"value":18446744073709551615})", "18446744073709551615"},
        {R"({"value":18446744073709551616})", "bad getBalance response"},
        {R"({"value":null})", "bad getBalance response"},
        {R"({"value":-1})", "bad getBalance response"},
        {R"({"value":1.5})", "bad getBalance response"},
        {R"({"value":1.0})", "bad getBalance response"},
        {R"({"value":1e3})", "bad getBalance response"},
        {R"({"value":"5"})", "bad getBalance response"},
        {R"({"context":{"slot":1}})", "bad getBalance response"},
        {R"(5)", "bad getBalance response"},
        {R"(null)", "bad getBalance response"},
        {R"([{"value":5}])", "bad getBalance response"},
    };
    for (const auto &c : cases) {
        FakeNode node;
        node.on("getBalance", raw_result(c.result));
        EXPECT_EQ(outcome_text(sol_balance(node.url(), kOwner)), c.outcome) << c.result;
    }
    FakeNode failing;
    failing.on("getBalance", NodeAnswer::rpc_error(-32602, "Invalid param: WrongSize"));
    // A node error keeps its own message behind the method name, not the "bad getBalance response"
    // text.
    EXPECT_EQ(outcome_text(sol_balance(failing.url(), "x")), "getBalance: Invalid param: WrongSize");
}

TEST(SolanaQueries, LatestBlockhash) {
    std::vector<uint8_t> bytes(32);
    // i * 7 + 1 makes the first byte 1, not 0, so the base58 text has no leading "1"s, and all 32
    // bytes differ.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    const std::string good = base58_encode(bytes);
    // 31 and 33 bytes decode without error but have the wrong length.
    const std::string short_hash = base58_encode(std::vector<uint8_t>(31, 9));
    const std::string long_hash = base58_encode(std::vector<uint8_t>(33, 9));

    FakeNode node;
    node.on("getLatestBlockhash", json{{"context", {{"slot", 5}}}, {"value", {{"blockhash", good}, {"lastValidBlockHeight", 7}}}});
    const auto hash = latest_blockhash(node.url());
    ASSERT_TRUE(hash) << hash.error().render();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), hash->begin()));

    struct Case { json result; std::string error; };
    // A string blockhash that fails is "bad blockhash" when it decodes to another length, or
    // carries the decoder's message for a character outside the alphabet or a non-ASCII byte; a
    // blockhash that isn't a string, or a result without value.blockhash, is "no blockhash".
    const Case cases[] = {
        {json{{"value", {{"blockhash", short_hash}}}}, "bad blockhash"},
        {json{{"value", {{"blockhash", long_hash}}}}, "bad blockhash"},
        {json{{"value", {{"blockhash", ""}}}}, "bad blockhash"},
        {json{{"value", {{"blockhash", "4vJ9JU1bJJE96FWSJKvHsmmFADCg4gpZQff4P3bkLKi0"}}}},
         "provided string contained invalid character '0' at byte 43"},
        {json{{"value", {{"blockhash", "4vJ9\xC3\xA9"}}}}, "provided string contained non-ascii character starting at byte 4"},
        {json{{"value", {{"blockhash", 5}}}}, "no blockhash"},
        {json{{"value", {{"blockhash", nullptr}}}}, "no blockhash"},
        {json{{"value", {{"hash", good}}}}, "no blockhash"},
        {json{{"value", good}}, "no blockhash"},
        {json{{"value", nullptr}}, "no blockhash"},
        {json{{"blockhash", good}}, "no blockhash"},
        {json(nullptr), "no blockhash"},
        {json::array({json{{"value", {{"blockhash", good}}}}}), "no blockhash"},
        // Past 44 characters no text decodes to 32 bytes: judged on its
        // characters alone, with the decoder's messages.
        {json{{"value", {{"blockhash", std::string(44, 'z')}}}}, "bad blockhash"},
        {json{{"value", {{"blockhash", std::string(45, '1')}}}}, "bad blockhash"},
        {json{{"value", {{"blockhash", good + std::string(200'000, 'z')}}}}, "bad blockhash"},
        {json{{"value", {{"blockhash", std::string(60, 'z') + "l" + std::string(200'000, 'z')}}}},
         "provided string contained invalid character 'l' at byte 60"},
        {json{{"value", {{"blockhash", std::string(100'000, '2') + "\xC3\xA9"}}}},
         "provided string contained non-ascii character starting at byte 100000"},
    };
    // A fresh node for each case, so no scripted answer carries into the next.
    for (const auto &c : cases) {
        FakeNode scripted;
        scripted.on("getLatestBlockhash", c.result);
        const auto outcome = latest_blockhash(scripted.url());
        EXPECT_EQ(outcome ? "passed" : outcome.error().render(), c.error) << c.result.dump();
    }
    FakeNode failing;
    failing.on("getLatestBlockhash", NodeAnswer::rpc_error(-32005, "Node is behind"));
    // The node's message is kept behind the method name.
    EXPECT_EQ(latest_blockhash(failing.url()).error().render(), "getLatestBlockhash: Node is behind");
}

TEST(SolanaQueries, FeeFallsBackOnlyForAnAnswerWithoutAFee) {
    struct Case { NodeAnswer answer; std::string outcome; };
    // Any result without a u64 under "value" falls back to 5000; 0 and 12345 show the node's own
    // fee is used whenever it is given.
    const Case cases[] = {
        {raw_result(R"({"context":{"slot":1},"value":5000})"), "5000"},
        {raw_result(R"({"value":0})"), "0"},
        {raw_result(R"({"value":12345})"), "12345"},
        {raw_result(R"({"value":18446744073709551615})"), "18446744073709551615"},
        {raw_result(R"({"context":{"slot":1},"value":null})"), "5000"},
        {raw_result(R"({"context":{"slot":1}})"), "5000"},
        {raw_result(R"({"value":-1})"), "5000"},
        {raw_result(R"({"value":7.5})"), "5000"},
        {raw_result(R"({"value":"7"})"), "5000"},
        {raw_result(R"({"value":18446744073709551616})"), "5000"},
        {raw_result("null"), "5000"},
        {raw_result("7"), "5000"},
        // Failures of the call itself are never turned into a fee.
        {NodeAnswer::rpc_error(-32602, "invalid message"), "getFeeForMessage: invalid message"},
        {NodeAnswer::error(nullptr), "getFeeForMessage: null"},
        {NodeAnswer::raw(500, "oops", "text/plain"), "getFeeForMessage: HTTP 500"},
        {NodeAnswer::raw(200, R"({"jsonrpc":"2.0","id":1})"), "getFeeForMessage: missing result"},
    };
    // Any valid message serves; what is checked is its encoding in the request.
    const auto message = transfer_message(SolanaPubkey{}, SolanaPubkey{}, 1, SolanaBlockhash{});
    for (const auto &c : cases) {
        FakeNode node;
        node.on("getFeeForMessage", c.answer);
        EXPECT_EQ(outcome_text(fee_for_message(node.url(), message)), c.outcome) << c.answer.body;
        // Each call sends exactly one request, with no retry, fallback or not.
        ASSERT_EQ(node.requests().size(), 1u);
        // The first param is the message in standard base64.
        EXPECT_EQ(node.requests()[0].params.at(0), base64_encode(message).value());
    }
}

}  // namespace
}  // namespace brisvane
