// Transfers prepared, signed and sent by the core to real nodes: Hardhat
// executes an EIP-1559 ETH transfer and an ERC-20 transfer, litesvm a SOL
// transfer, and the balances move by exactly the amount and the fee.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "send/broadcast.hpp"
#include "networks/networks.hpp"
#include "fake_node.hpp"
#include "patience.hpp"
#include "keys/keccak.hpp"
#include "peers.hpp"
#include "recovery_phrases.hpp"
#include "keys/phrase.hpp"
#include "rpc/rpc.hpp"
#include "temp_dir.hpp"
#include "send/transfer.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

// test_accounts() are the accounts of this phrase.
const std::string kPhrase = abandon_about().phrase;

// Uses EXPECT rather than ASSERT so a failed call is recorded but the caller still gets a number:
// a reply that failed or lacks a hex quantity yields 0, and the balance comparisons that follow
// then fail as well.
u128 quantity_of(const RpcReply &reply) {
    EXPECT_TRUE(reply.ok) << reply.failure;
    const auto value = hex_quantity(reply.result);
    EXPECT_TRUE(value) << reply.result.dump();
    return value.value_or(0);
}

// Queries the node configured in `evm` directly, at the "latest" block, not through any URL
// override the test sets.
u128 eth_balance(const PeerProcess &evm, const std::string &address) {
    return quantity_of(rpc_call(evm.url(), "eth_getBalance", {address, "latest"}));
}

// Builds raw eth_call data for the node's token contract: a fixed four-byte prefix, then the
// address without its "0x", lowercased and left-padded with 24 zero hex digits to fill a 32-byte
// word (24 + 40 = 64 hex digits).
u128 token_balance(const PeerProcess &evm, const std::string &address) {
    std::string owner = address.substr(2);
    for (char &c : owner) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const json call = {{"data", "0x70a08231" + std::string(24, '0') + owner}, {"to", evm.info()["token"]}};
    return quantity_of(rpc_call(evm.url(), "eth_call", {call, "latest"}));
}

// Reads at "confirmed" commitment; a failed reply is recorded and counts as 0 lamports.
uint64_t sol_balance_of(const PeerProcess &sol, const std::string &address) {
    const RpcReply reply = rpc_call(sol.url(), "getBalance", {address, {{"commitment", "confirmed"}}});
    EXPECT_TRUE(reply.ok) << reply.failure;
    return reply.ok ? reply.result["value"].get<uint64_t>() : 0;
}

// Each test gets a fresh temporary home, exported as BRISVANE_HOME for the fixture's lifetime,
// holding a test vault. The sender and recipient are the first two accounts of kPhrase, and the
// seed is derived from that phrase with an empty passphrase.
class SendToPeers : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv home_env{"BRISVANE_HOME", home.path()};
    const AccountMeta sender = test_accounts()[0];
    const AccountMeta recipient = test_accounts()[1];
    const Seed seed = bip39_seed(kPhrase, "").value();

    // The vault must be written before any prepare or send call in a test body.
    void SetUp() override { write_test_vault(home.path(), test_vault(test_wallet_id)); }

    // A transfer from the sender on a network of the table, with the node
    // override that stands now.
    Result<PreparedSend> prepare(std::string_view network, std::string_view to, std::string_view amount,
                                 std::optional<std::string_view> token = std::nullopt) const {
        // Reads the network's RPC override at call time, so each test sets its ScopedEnv before
        // calling this. `.value()` throws if the network id is unknown.
        return prepare_transfer(network_by_id(network).value(), sender, to, amount, token);
    }

    // Receipt of a mined EVM transaction: status 1, and the fee it cost.
    static u128 paid_fee(const PeerProcess &evm, const std::string &hash) {
        // Expects a receipt to exist as soon as the send returns.
        const RpcReply receipt = rpc_call(evm.url(), "eth_getTransactionReceipt", {hash});
        EXPECT_TRUE(receipt.ok && receipt.result.is_object()) << receipt.failure << receipt.result.dump();
        if (!receipt.ok || !receipt.result.is_object()) return 0;
        EXPECT_EQ(receipt.result["status"], "0x1");
        EXPECT_EQ(receipt.result["type"], "0x2");
        EXPECT_EQ(receipt.result["transactionHash"], hash);
        // The fee actually charged is gasUsed × effectiveGasPrice. Both `.value()` calls throw if
        // either field is missing or is not a hex quantity.
        return hex_quantity(receipt.result["gasUsed"]).value() * hex_quantity(receipt.result["effectiveGasPrice"]).value();
    }
};

TEST_F(SendToPeers, EthTransfersMinedByHardhat) {
    PeerProcess evm = start_evm_node();
    ASSERT_TRUE(evm.ready()) << evm.failure();
    ScopedEnv rpc("BRISVANE_RPC_SEPOLIA", evm.url());
    // Per the loop's pairing of "1.25" with wei(5) / 4, wei(n) is n whole ether. The sender
    // therefore starts with 10 ether, plenty for both sends and their fees.
    ASSERT_TRUE(evm_set_balance(evm, sender.evm, wei(10)).ok);

    // Two in a row: the second takes the next nonce.
    for (const auto &[amount, wei_amount] : {std::pair<std::string, u128>{"1.25", wei(5) / 4},
                                             std::pair<std::string, u128>{"0.000000000000000001", 1}}) {
        // Balances are taken fresh on each pass so the second transfer is measured against the
        // state the first one left behind.
        const u128 sender_before = eth_balance(evm, sender.evm);
        const u128 recipient_before = eth_balance(evm, recipient.evm);
        const auto prepared = prepare("sepolia", recipient.evm, amount);
        ASSERT_TRUE(prepared) << prepared.error().render();
        EXPECT_EQ(prepared->review.amount, amount);
        EXPECT_TRUE(prepared->review.warnings.empty());
        // Holds the EVM variant; std::get throws if the prepared transaction is of another chain's
        // kind.
        const EvmTx &tx = std::get<EvmTx>(prepared->tx);

        const auto sent = send_prepared(*prepared, seed);
        ASSERT_TRUE(sent) << sent.error().render();
        EXPECT_EQ(sent->explorer_url, "https://sepolia.etherscan.io/tx/" + sent->hash);

        const RpcReply mined = rpc_call(evm.url(), "eth_getTransactionByHash", {sent->hash});
        ASSERT_TRUE(mined.ok && mined.result.is_object()) << mined.failure;
        EXPECT_EQ(mined.result["from"], lowercase(abandon_about().account(0).evm));
        // Comparing against the prepared nonce shows the node mined exactly what was prepared,
        // including the nonce step from the first transfer to the second.
        EXPECT_EQ(mined.result["nonce"], hex_quantity(tx.nonce));
        EXPECT_EQ(mined.result["maxFeePerGas"], hex_quantity(tx.max_fee_per_gas));
        EXPECT_EQ(mined.result["maxPriorityFeePerGas"], hex_quantity(tx.max_priority_fee_per_gas));

        const u128 fee = paid_fee(evm, sent->hash);
        EXPECT_GT(fee, 0u);
        // The charged fee can never exceed the ceiling the transaction allowed: gas_limit ×
        // max_fee_per_gas.
        EXPECT_LE(fee, tx.gas_limit * tx.max_fee_per_gas);
        // The sender loses exactly the amount plus the fee, e.g. wei(5) / 4 plus the fee on the
        // first pass. The second pass shows that a single wei is neither rounded away nor lost.
        EXPECT_EQ(eth_balance(evm, sender.evm), sender_before - wei_amount - fee);
        EXPECT_EQ(eth_balance(evm, recipient.evm), recipient_before + wei_amount);
    }
}

TEST_F(SendToPeers, Erc20TransferMinedByHardhat) {
    PeerProcess evm = start_evm_node();
    ASSERT_TRUE(evm.ready()) << evm.failure();
    ScopedEnv rpc("BRISVANE_RPC_SEPOLIA", evm.url());
    // One ether only pays gas. The 100 tokens are what the transfer spends.
    ASSERT_TRUE(evm_set_balance(evm, sender.evm, wei(1)).ok);
    ASSERT_TRUE(evm_mint(evm, sender.evm, wei(100)).ok);
    const std::string token = evm.info()["token"];

    const u128 eth_before = eth_balance(evm, sender.evm);
    const auto prepared = prepare("sepolia", recipient.evm, "12.5", token);
    ASSERT_TRUE(prepared) << prepared.error().render();
    EXPECT_EQ(prepared->review.asset, "TST");
    EXPECT_EQ(prepared->review.amount, "12.5");
    EXPECT_TRUE(prepared->review.warnings.empty());

    const auto sent = send_prepared(*prepared, seed);
    ASSERT_TRUE(sent) << sent.error().render();
    const u128 fee = paid_fee(evm, sent->hash);
    // 12.5 tokens is wei(25) / 2 in base units, leaving 87.5 of the minted 100.
    EXPECT_EQ(token_balance(evm, sender.evm), wei(100) - wei(25) / 2);
    EXPECT_EQ(token_balance(evm, recipient.evm), wei(25) / 2);
    EXPECT_EQ(eth_balance(evm, sender.evm), eth_before - fee);
    // A token transfer moves no ether to the recipient, who was never funded.
    EXPECT_EQ(eth_balance(evm, recipient.evm), 0u);

    // Sending more than is left is refused before anything is signed.
    const auto too_much = prepare("sepolia", recipient.evm, "87.6", token);
    // 87.6 exceeds the 87.5 remaining, so preparation fails, and the message quotes both figures
    // in whole-token units.
    ASSERT_FALSE(too_much);
    EXPECT_EQ(too_much.error().render(), "insufficient TST: have 87.5, need 87.6");
}

// A proxy in front of Hardhat passes the broadcast on and then never
// answers: the send cannot say whether it went through, names the
// transaction's hash so, and Hardhat does hold that transaction.
TEST_F(SendToPeers, ABroadcastWhoseAnswerNeverCameNamesTheHashTheNodeHolds) {
    PeerProcess evm = start_evm_node();
    ASSERT_TRUE(evm.ready()) << evm.failure();
    ASSERT_TRUE(evm_set_balance(evm, sender.evm, wei(10)).ok);
    std::mutex seen_lock;
    std::vector<RpcReply> broadcasts;  // what Hardhat answered the proxy
    FakeNode proxy;
    const std::string upstream = evm.url();
    // Every request is relayed to Hardhat. Only the broadcast's answer is withheld, so fee and
    // nonce lookups still get through.
    proxy.handle([&, upstream](const NodeRequest &request) {
        const RpcReply reply = rpc_call(upstream, request.rpc_method, request.params);
        if (request.rpc_method == "eth_sendRawTransaction") {
            std::lock_guard guard(seen_lock);
            // The lock is needed because the handler writes `broadcasts` while the test body polls
            // it.
            broadcasts.push_back(reply);
            NodeAnswer never = NodeAnswer::result(reply.result);
            // The answer is built but held back, so the sender's call can only end by reaching its
            // deadline.
            never.delay = kNeverAnswered;
            return never;
        }
        if (reply.ok) return NodeAnswer::result(reply.result);
        return NodeAnswer::error(reply.error);
    });
    ScopedEnv rpc("BRISVANE_RPC_SEPOLIA", proxy.url());

    const auto prepared = prepare("sepolia", recipient.evm, "1.25");
    ASSERT_TRUE(prepared) << prepared.error().render();
    rpc_detail::CallSettings short_wait;
    // The deadline is shortened so the send gives up waiting, while the proxy's own relay to
    // Hardhat still completes.
    short_wait.deadline = kWaitedOutDeadline;
    // The detail overload is used because it takes call settings; the plain send_prepared uses
    // default ones.
    const auto sent = broadcast_detail::send_prepared(*prepared, seed, short_wait);
    ASSERT_FALSE(sent);
    const std::string message = sent.error().render();

    // The proxy hears Hardhat's answer in its own time, however late.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(seen_lock);
        return !broadcasts.empty();
    })) << "the proxy never heard from Hardhat";
    std::string hash;
    {
        std::lock_guard guard(seen_lock);
        ASSERT_EQ(broadcasts.size(), 1u);
        ASSERT_TRUE(broadcasts[0].ok) << broadcasts[0].failure;
        // This hash is Hardhat's own answer to the broadcast, independent of anything the send
        // computed.
        hash = broadcasts[0].result.get<std::string>();
    }
    // The hash Hardhat computed, the one of the raw bytes that went out, and
    // the one the message names are the same.
    const auto raw = hex_decode(proxy.requests("eth_sendRawTransaction").at(0).params.at(0).get<std::string>().substr(2));
    ASSERT_TRUE(raw);
    // Hashing the exact bytes the proxy received shows that the hash Hardhat computed matches
    // those raw bytes.
    EXPECT_EQ(hash, "0x" + hex_encode(keccak256({raw->data(), raw->size()})));
    // The message keeps the transport error text and appends the explorer link for the hash, so
    // the user can check before resending.
    EXPECT_TRUE(message.starts_with("eth_sendRawTransaction: network error (Operation timed out after ")) << message;
    EXPECT_TRUE(message.ends_with(" with 0 bytes received). It may have been sent: check https://sepolia.etherscan.io/tx/" +
                                  hash + " before sending again."))
        << message;

    // The transaction is in the node, even though the sender never heard back.
    const RpcReply held = rpc_call(evm.url(), "eth_getTransactionByHash", {hash});
    ASSERT_TRUE(held.ok && held.result.is_object()) << held.failure << held.result.dump();
    EXPECT_EQ(held.result["from"], lowercase(abandon_about().account(0).evm));
    EXPECT_EQ(held.result["nonce"], hex_quantity(std::get<EvmTx>(prepared->tx).nonce));
}

TEST_F(SendToPeers, SolTransfersExecutedByLitesvm) {
    PeerProcess sol = start_solana_node();
    ASSERT_TRUE(sol.ready()) << sol.failure();
    ScopedEnv rpc("BRISVANE_RPC_SOLANA_DEVNET", sol.url());
    // The airdrop is 2,000,000,000 lamports, i.e. 2 SOL at 10^9 lamports per SOL, which covers
    // both steps and their fees.
    ASSERT_TRUE(solana_airdrop(sol, sender.sol, 2'000'000'000).ok);

    // The recipient's account does not exist until the first transfer makes it.
    struct Step { std::string amount; uint64_t lamports; std::vector<std::string> warnings; };
    // "0.5" SOL is 500,000,000 lamports and "0.000000001" is 1 lamport. The first-transfer warning
    // appears only while the recipient's account is missing, so the second step expects none.
    const Step steps[] = {
        {"0.5", 500'000'000, {"First transfer to this address (account does not exist on-chain yet)."}},
        {"0.000000001", 1, {}},
    };
    for (const auto &step : steps) {
        const uint64_t sender_before = sol_balance_of(sol, sender.sol);
        const uint64_t recipient_before = sol_balance_of(sol, recipient.sol);
        const auto prepared = prepare("solana-devnet", recipient.sol, step.amount);
        ASSERT_TRUE(prepared) << prepared.error().render();
        EXPECT_EQ(prepared->review.warnings, step.warnings);
        // "0.000005" SOL is the 5000 lamports subtracted from the sender below.
        EXPECT_EQ(prepared->review.fee, "0.000005");

        const auto sent = send_prepared(*prepared, seed);
        ASSERT_TRUE(sent) << sent.error().render();
        EXPECT_EQ(sent->explorer_url, "https://explorer.solana.com/tx/" + sent->hash + "?cluster=devnet");
        // The params are an array holding an array of signatures, and the first status belongs to
        // this transfer.
        const RpcReply status = rpc_call(sol.url(), "getSignatureStatuses", json::array({json::array({sent->hash})}));
        ASSERT_TRUE(status.ok) << status.failure;
        ASSERT_TRUE(status.result["value"][0].is_object()) << status.result.dump();
        EXPECT_TRUE(status.result["value"][0]["err"].is_null()) << status.result.dump();

        // The sender pays the amount plus a fixed 5000-lamport fee, e.g. 500,005,000 lamports less
        // on the first step.
        EXPECT_EQ(sol_balance_of(sol, sender.sol), sender_before - step.lamports - 5000);
        EXPECT_EQ(sol_balance_of(sol, recipient.sol), recipient_before + step.lamports);
    }
}

}  // namespace
}  // namespace brisvane
