// Signing and broadcast against a scripted node: the chain or cluster check
// first, the sender check, a fresh blockhash on Solana, exactly what is sent,
// how the node's answer is judged, and the explorer link.
#include "send/broadcast.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "base/base58.hpp"
#include "base/hex.hpp"
#include "evm/evm.hpp"
#include "evm_transfer.hpp"
#include "fake_node.hpp"
#include "patience.hpp"
#include "recovery_phrases.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "page_json.hpp"
#include "rpc/rpc.hpp"
#include "solana/solana.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

// All sends use one known test phrase. Accounts 0 and 1 give a matching sender and a second,
// non-matching address on each chain.
const std::string kPhrase = abandon_about().phrase;
const std::string kSender = abandon_about().account(0).evm;
const std::string kOther = abandon_about().account(1).evm;
const std::string kSolSender = abandon_about().account(0).sol;
const std::string kSolRecipient = abandon_about().account(1).sol;
// These are the genesis hashes the fake node returns for the cluster check; the send's network
// decides which one is expected.
const std::string kDevnetGenesis = "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG";
const std::string kMainnetGenesis = "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d";

// Lists the RPC methods the fake node received, in arrival order, so a test can see how far a send
// got.
std::vector<std::string> methods(const FakeNode &node) {
    std::vector<std::string> out;
    for (const auto &r : node.requests()) out.push_back(r.rpc_method);
    return out;
}

// Folds a send result into one string, either the hash on success or the rendered error, so each
// case compares against a single expected text.
std::string outcome_text(const Result<SendResult> &outcome) {
    return outcome ? "sent " + outcome->hash : outcome.error().render();
}

// Points Sepolia at the fake node and builds an EVM transfer from account 0's address to account
// 1's. account is the derivation index used for signing, so a mismatch with the sender shows up as
// a refusal.
PreparedSend evm_send(const FakeNode &node, uint32_t account = 0) {
    PreparedSend prepared;
    prepared.network = network_by_id("sepolia").value();
    prepared.network.rpc_url = node.url();
    prepared.tx = test_evm_transfer(parse_evm_address(kSender).value(), parse_evm_address(kOther).value());
    prepared.review.from = kSender;
    prepared.account = account;
    return prepared;
}

// Builds a transfer of 1'250'000 units from account 0 to account 1 on the given Solana network,
// routed to the fake node.
PreparedSend solana_send(const FakeNode &node, std::string network_id = "solana-devnet") {
    PreparedSend prepared;
    prepared.network = network_by_id(network_id).value();
    prepared.network.rpc_url = node.url();
    prepared.tx = SolanaTx{parse_solana_address(kSolRecipient).value(), 1'250'000};
    prepared.review.from = kSolSender;
    prepared.account = 0;
    return prepared;
}

// Shapes a getLatestBlockhash answer around the given hash; the slot and the last valid height are
// fixed values.
json blockhash_answer(const SolanaBlockhash &hash) {
    return {{"context", {{"slot", 7}}}, {"value", {{"blockhash", base58_encode(hash)}, {"lastValidBlockHeight", 150}}}};
}

// Decodes standard base64 with libsodium. The output buffer is as long as the text, which always
// suffices, and is cut to the decoded length. A failed decode is reported as a test failure.
std::vector<uint8_t> from_base64(const std::string &text) {
    std::vector<uint8_t> bytes(text.size());
    size_t length = 0;
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    bytes.resize(length);
    return bytes;
}

TEST(SendEvm, SignsSendsAndLinksTheComputedHash) {
    const Seed seed = bip39_seed(kPhrase, "").value();
    const auto key = evm_signing_key(seed, 0);
    ASSERT_TRUE(key);
    // Whatever the node says its hash is, the computed one stands.
    for (const json &answer : {json("0x1111111111111111111111111111111111111111111111111111111111111111"), json(nullptr),
                               json("not a hash"), json(5)}) {
        FakeNode node;
        // The chain-id answer must match Sepolia, or the send stops before broadcasting.
        node.on("eth_chainId", "0xaa36a7");
        node.on("eth_sendRawTransaction", answer);
        const PreparedSend prepared = evm_send(node);
        // Signing the same transaction with account 0's key gives the hash and raw bytes that
        // send_prepared must produce.
        const auto expected = sign_eip1559(std::get<EvmTx>(prepared.tx), *key);
        ASSERT_TRUE(expected);

        const auto sent = send_prepared(prepared, seed);
        ASSERT_TRUE(sent) << sent.error().render();
        EXPECT_EQ(sent->hash, expected->hash);
        EXPECT_EQ(sent->explorer_url, "https://sepolia.etherscan.io/tx/" + expected->hash);
        EXPECT_EQ(methods(node), (std::vector<std::string>{"eth_chainId", "eth_sendRawTransaction"}));
        // The broadcast carries exactly one parameter: the signed raw transaction as 0x-prefixed
        // hex.
        EXPECT_EQ(node.requests().at(1).params, json::array({hex0x(expected->raw)}));
    }
}

TEST(SendEvm, RefusalsAndWhereTheyStop) {
    const Seed seed = bip39_seed(kPhrase, "").value();
    struct Case {
        std::string name;
        uint32_t account;
        std::string from;
        NodeAnswer chain, broadcast;
        std::string error;
        size_t asked;
    };
    const NodeAnswer ok_chain = NodeAnswer::result("0xaa36a7");
    const NodeAnswer ok_send = NodeAnswer::result("0x00");
    // asked counts the requests that reached the node. A count of 1 means the send stopped after
    // the chain check, since the sender and key checks use no node; 2 means the broadcast went
    // out. Index 0x80000000 is the first hardened index, which key derivation refuses with the
    // path error shown.
    const Case cases[] = {
        {"other chain", 0, kSender, NodeAnswer::result("0x1"), ok_send,
         "RPC node reports chain id 1, expected 11155111 for Sepolia (testnet). Refusing to continue.", 1},
        {"chain query fails", 0, kSender, NodeAnswer::raw(503, "busy", "text/plain"), ok_send,
         "eth_chainId: HTTP 503", 1},
        {"another account's sender", 0, kOther, ok_chain, ok_send, "signing key does not match sender", 1},
        {"sender of account 0 signed as 1", 1, kSender, ok_chain, ok_send, "signing key does not match sender", 1},
        {"index past the hardened range", 0x80000000u, kSender, ok_chain, ok_send, "bad path: invalid child number", 1},
        {"node refuses", 0, kSender, ok_chain, NodeAnswer::rpc_error(-32000, "nonce too low"),
         "eth_sendRawTransaction: nonce too low", 2},
        {"node fails", 0, kSender, ok_chain, NodeAnswer::raw(502, "<html>bad gateway</html>", "text/html"),
         "eth_sendRawTransaction: HTTP 502", 2},
    };
    for (const auto &c : cases) {
        FakeNode node;
        node.on("eth_chainId", c.chain);
        node.on("eth_sendRawTransaction", c.broadcast);
        PreparedSend prepared = evm_send(node, c.account);
        // Overriding the transaction's from field lets each case pair a sender with an account
        // independently of the prepared default.
        std::get<EvmTx>(prepared.tx).from = parse_evm_address(c.from).value();
        // The requests the node had when the transaction was about to leave.
        std::vector<size_t> leaving;
        // The callback records how many requests the node had when send_prepared announced the
        // broadcast.
        const auto told = [&leaving, &node] { leaving.push_back(node.requests().size()); };
        EXPECT_EQ(outcome_text(send_prepared(prepared, seed, told)), c.error) << c.name;
        EXPECT_EQ(node.requests().size(), c.asked) << c.name;
        // Told once, just before the broadcast, and only where there was one.
        EXPECT_EQ(leaving, c.asked == 2 ? std::vector<size_t>{1} : std::vector<size_t>{}) << c.name;
    }
}

TEST(SendSolana, SignsAFreshMessageAndSendsItInBase64) {
    const Seed seed = bip39_seed(kPhrase, "").value();
    const SolanaPubkey sender = parse_solana_address(kSolSender).value();
    // This is the blockhash the node hands out; the signed message must embed it.
    SolanaBlockhash fresh{};
    fresh.fill(0x42);

    // The node may answer with our own signature, null, an empty text or no text.
    for (const bool echo : {true, false}) {
        // With echo the inner loop runs once and breaks. Otherwise it tries each null, empty or
        // non-text answer, so there are four sends in all, and each must succeed.
        for (const json &other : {json(nullptr), json(""), json(12)}) {
            FakeNode node;
            std::string signature_text;
            // One handler answers all three methods. For the broadcast it decodes the transaction
            // and keeps the base58 of bytes 1 to 64, the signature, so it can echo it or compare
            // against it later.
            node.handle([&](const NodeRequest &request) {
                if (request.rpc_method == "getGenesisHash") return NodeAnswer::result(kDevnetGenesis);
                if (request.rpc_method == "getLatestBlockhash") return NodeAnswer::result(blockhash_answer(fresh));
                const auto sent = from_base64(request.params.at(0).get<std::string>());
                signature_text = base58_encode(std::span(sent).subspan(1, 64));
                return NodeAnswer::result(echo ? json(signature_text) : other);
            });
            const auto result = send_prepared(solana_send(node), seed);
            ASSERT_TRUE(result) << result.error().render();
            EXPECT_EQ(methods(node), (std::vector<std::string>{"getGenesisHash", "getLatestBlockhash", "sendTransaction"}));

            const NodeRequest request = node.requests().at(2);
            // The options are compared as dumped text, so key order and any extra field both
            // matter.
            EXPECT_EQ(request.params.at(1).dump(), R"({"encoding":"base64","preflightCommitment":"confirmed"})");
            const std::string text = request.params.at(0).get<std::string>();
            // 215 bytes take 72 base64 groups of four, which is 288 characters. They hold a
            // signature-count byte, the 64-byte signature, and a 150-byte message from offset 65.
            EXPECT_EQ(text.size(), 288u);
            const auto transaction = from_base64(text);
            ASSERT_EQ(transaction.size(), 215u);
            EXPECT_EQ(transaction[0], 1);
            const auto message = transfer_message(sender, parse_solana_address(kSolRecipient).value(), 1'250'000, fresh);
            EXPECT_TRUE(std::equal(message.begin(), message.end(), transaction.begin() + 65));
            // The signature must verify under the sender's public key over exactly the rebuilt
            // message, so the fresh blockhash was signed in.
            EXPECT_EQ(crypto_sign_verify_detached(transaction.data() + 1, message.data(), message.size(), sender.data()), 0);

            EXPECT_EQ(result->hash, signature_text);
            EXPECT_EQ(result->explorer_url, "https://explorer.solana.com/tx/" + signature_text + "?cluster=devnet");
            if (echo) break;
        }
    }
}

TEST(SendSolana, RefusalsAndWhereTheyStop) {
    const Seed seed = bip39_seed(kPhrase, "").value();
    // The sender's text with one character changed.
    std::string near = kSolSender;
    // Changing only the last character keeps the text close to the real address while naming
    // another sender.
    near.back() = near.back() == 'k' ? 'm' : 'k';
    struct Case {
        std::string name;
        std::string from;
        NodeAnswer genesis, blockhash, broadcast;
        std::string error;
        size_t asked;
    };
    SolanaBlockhash hash{};
    hash.fill(0x42);
    const NodeAnswer ok_genesis = NodeAnswer::result(kDevnetGenesis);
    const NodeAnswer ok_hash = NodeAnswer::result(blockhash_answer(hash));
    const NodeAnswer ok_send = NodeAnswer::result(nullptr);
    // asked counts the requests that reached the node: 1 stops after the genesis check, since the
    // sender check uses no node; 2 stops after the blockhash; 3 stops after the broadcast. The
    // sender is compared as text, so even a leading space is refused. A broadcast answer naming a
    // different signature is refused, although null, empty and numeric answers were accepted
    // above. The decoder's error for a bad blockhash passes through unchanged.
    const Case cases[] = {
        {"other cluster", kSolSender, NodeAnswer::result(kMainnetGenesis), ok_hash, ok_send,
         "RPC node is on a different Solana cluster than Solana Devnet. Refusing to continue.", 1},
        {"cluster query fails", kSolSender, NodeAnswer::rpc_error(-32601, "Method not found"), ok_hash, ok_send,
         "getGenesisHash: Method not found", 1},
        {"review names another sender", near, ok_genesis, ok_hash, ok_send, "signing key does not match sender", 1},
        {"review in another form", " " + kSolSender, ok_genesis, ok_hash, ok_send, "signing key does not match sender",
         1},
        {"no blockhash", kSolSender, ok_genesis, NodeAnswer::result(json{{"value", nullptr}}), ok_send, "no blockhash",
         2},
        {"bad blockhash", kSolSender, ok_genesis,
         NodeAnswer::result(json{{"value", {{"blockhash", "4vJ9JU1bJJE96FWSJKvHsmmFADCg4gpZQff4P3bkLKi0"}}}}), ok_send,
         "provided string contained invalid character '0' at byte 43", 2},
        {"node refuses", kSolSender, ok_genesis, ok_hash,
         NodeAnswer::rpc_error(-32002, "Transaction simulation failed: Blockhash not found"),
         "sendTransaction: Transaction simulation failed: Blockhash not found", 3},
        {"node names another signature", kSolSender, ok_genesis, ok_hash, NodeAnswer::result("5VERYdifferent"),
         "node returned unexpected signature 5VERYdifferent", 3},
    };
    for (const auto &c : cases) {
        FakeNode node;
        node.on("getGenesisHash", c.genesis);
        node.on("getLatestBlockhash", c.blockhash);
        node.on("sendTransaction", c.broadcast);
        PreparedSend prepared = solana_send(node);
        prepared.review.from = c.from;
        EXPECT_EQ(outcome_text(send_prepared(prepared, seed)), c.error) << c.name;
        EXPECT_EQ(node.requests().size(), c.asked) << c.name;
    }
}

TEST(SendSolana, LinkSuffixOnlyOnDevnet) {
    const Seed seed = bip39_seed(kPhrase, "").value();
    SolanaBlockhash hash{};
    FakeNode node;
    node.on("getGenesisHash", kMainnetGenesis);
    node.on("getLatestBlockhash", blockhash_answer(hash));
    node.on("sendTransaction", nlohmann::json(nullptr));
    // The "solana" network gets the mainnet genesis, so the cluster check passes and the link
    // carries no cluster query.
    const auto sent = send_prepared(solana_send(node, "solana"), seed);
    ASSERT_TRUE(sent) << sent.error().render();
    EXPECT_EQ(sent->explorer_url, "https://explorer.solana.com/tx/" + sent->hash);
    // The hash is the base58 signature, which decodes to 64 bytes.
    EXPECT_EQ(base58_decode(sent->hash).value().size(), 64u);
}

// ---- a broadcast with no answer ---------------------------------------------

using namespace std::chrono_literals;

// This opens the note appended to a broadcast error when the node may have received the
// transaction.
constexpr std::string_view kMaySuffixStart = ". It may have been sent: check ";

// Builds call settings with the test deadline from the patience helpers, for the detail overload,
// so the cases that wait give up at that deadline.
rpc_detail::CallSettings short_deadline() {
    rpc_detail::CallSettings settings;
    settings.deadline = kWaitedOutDeadline;
    return settings;
}

// How the broadcast itself fares, one way per row. `may` rows end with the
// note and the link of the transaction's own hash; the others keep the
// message alone. `refuse` refuses every connection from the broadcast on.
struct Unanswered {
    std::string name;
    NodeAnswer broadcast;
    bool refuse;
    std::string message_start;
    bool may;
};

// method prefixes the messages that come from the RPC call itself; the garbage and slow cases
// start without it. The never-answered, hang-up, garbage and slow rows set may. The rows with a
// refused connection, an RPC error or an HTTP status do not.
std::vector<Unanswered> unanswered_cases(std::string_view method) {
    const std::string m(method);
    NodeAnswer late = NodeAnswer::result(nullptr);
    late.delay = kNeverAnswered;
    NodeAnswer dripping = NodeAnswer::result(nullptr);
    dripping.drip = kSlowDrip;
    return {
        {"takes it and never answers", late, false, m + ": network error (Operation timed out after ", true},
        {"drops the connection after reading", NodeAnswer::hang_up(), false,
         m + ": network error (Empty reply from server)", true},
        {"answers garbage", NodeAnswer::raw(200, "<html>hello</html>", "text/html"), false,
         "Failed to read JSON: ", true},
        {"answers too slowly to be read", dripping, false, "Operation timed out after ", true},
        {"refuses the connection", NodeAnswer::result(nullptr), true,
         m + ": network error (Failed to connect to 127.0.0.1 port ", false},
        {"refuses the transaction", NodeAnswer::rpc_error(-32000, "insufficient funds"), false,
         m + ": insufficient funds", false},
        {"answers with an HTTP status", NodeAnswer::raw(503, "busy", "text/plain"), false, m + ": HTTP 503", false},
    };
}

// link is the transaction's own explorer link. Because find returns the first match, finding the
// note start exactly at the end position proves there is no earlier copy of the note.
void expect_unanswered(const Unanswered &c, const Result<SendResult> &outcome, const std::string &link) {
    ASSERT_FALSE(outcome) << c.name;
    const std::string message = outcome.error().render();
    EXPECT_TRUE(message.starts_with(c.message_start)) << c.name << ": " << message;
    const std::string note = std::string(kMaySuffixStart) + link + " before sending again.";
    if (c.may) {
        EXPECT_TRUE(message.ends_with(note)) << c.name << ": " << message;
        // Today's message, then the note: one each.
        EXPECT_EQ(message.find(kMaySuffixStart), message.size() - note.size()) << c.name;
    } else {
        EXPECT_EQ(message.find(kMaySuffixStart), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(message.find(link), std::string::npos) << c.name << ": " << message;
    }
}

TEST(SendEvm, ABroadcastWithoutAnAnswerMayHaveBeenSent) {
    const Seed seed = bip39_seed(kPhrase, "").value();
    const auto key = evm_signing_key(seed, 0);
    ASSERT_TRUE(key);
    for (const auto &c : unanswered_cases("eth_sendRawTransaction")) {
        FakeNode node;
        // Connections are refused from inside the chain-id handler, so the chain check still
        // succeeds and only the broadcast cannot connect.
        node.on("eth_chainId", [&](const NodeRequest &) {
            if (c.refuse) node.refuse_connections();
            return NodeAnswer::result("0xaa36a7");
        });
        node.on("eth_sendRawTransaction", c.broadcast);
        const PreparedSend prepared = evm_send(node);
        const auto expected = sign_eip1559(std::get<EvmTx>(prepared.tx), *key);
        ASSERT_TRUE(expected);

        const auto outcome = broadcast_detail::send_prepared(prepared, seed, short_deadline());
        expect_unanswered(c, outcome, "https://sepolia.etherscan.io/tx/" + expected->hash);
        // Never sent twice, nor asked about afterwards.
        std::vector<std::string> asked = {"eth_chainId", "eth_sendRawTransaction"};
        // With connections refused the broadcast never reaches the node, so only the chain check
        // is recorded.
        if (c.refuse) asked.pop_back();
        EXPECT_EQ(methods(node), asked) << c.name;
    }
}

TEST(SendSolana, ABroadcastWithoutAnAnswerMayHaveBeenSent) {
    const Seed seed = bip39_seed(kPhrase, "").value();
    SolanaBlockhash fresh{};
    fresh.fill(0x42);
    // The signature of the transaction this seed makes for this blockhash,
    // read from a broadcast that a node answers.
    std::string signature;
    {
        // This first send runs against an answering node to learn the signature. With the same
        // seed, message and blockhash, Ed25519 signing gives the same signature in every later
        // run, and that signature is the hash in the expected link.
        FakeNode node;
        node.on("getGenesisHash", kDevnetGenesis);
        node.on("getLatestBlockhash", blockhash_answer(fresh));
        node.on("sendTransaction", json(nullptr));
        const auto sent = send_prepared(solana_send(node), seed);
        ASSERT_TRUE(sent) << sent.error().render();
        const auto transaction = from_base64(node.requests("sendTransaction").at(0).params.at(0).get<std::string>());
        signature = base58_encode(std::span(transaction).subspan(1, 64));
        ASSERT_EQ(sent->hash, signature);
    }
    for (const auto &c : unanswered_cases("sendTransaction")) {
        FakeNode node;
        node.on("getGenesisHash", kDevnetGenesis);
        // Refusing from within the blockhash handler lets both earlier queries succeed before the
        // broadcast fails to connect.
        node.on("getLatestBlockhash", [&](const NodeRequest &) {
            if (c.refuse) node.refuse_connections();
            return NodeAnswer::result(blockhash_answer(fresh));
        });
        node.on("sendTransaction", c.broadcast);
        const auto outcome = broadcast_detail::send_prepared(solana_send(node), seed, short_deadline());
        expect_unanswered(c, outcome, "https://explorer.solana.com/tx/" + signature + "?cluster=devnet");
        EXPECT_EQ(node.requests("sendTransaction").size(), c.refuse ? 0u : 1u) << c.name;
    }
}

TEST(SendResultJson, HashThenLink) {
    JsonWriter<std::string> out;
    // The JSON writes the hash before the explorer link, in that key order.
    write_send_result(out, SendResult{"0xab", "https://x.example/tx/0xab"});
    EXPECT_EQ(std::move(out).finish().value(), R"({"hash":"0xab","explorer_url":"https://x.example/tx/0xab"})");
}

}  // namespace
}  // namespace brisvane
