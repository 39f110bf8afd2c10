// prepare_send and confirm_send through the real driver against real nodes:
// Hardhat mines an ETH and an ERC-20 transfer (each raw transaction read
// back by ethers: every field, the sender and the hash), litesvm executes a
// SOL transfer, and the balances move by exactly the amount and the fee. The
// EVM node is reached through a recording relay, so the raw transactions the
// driver broadcast can be judged as they were sent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/amount.hpp"
#include "rpc/rpc.hpp"
#include "driver_process.hpp"
#include "fake_node.hpp"
#include "peers.hpp"
#include "recovery_phrases.hpp"
#include "temp_dir.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

// The same recovery phrase supplies both parties: account 0 sends and account 1 receives, once as
// EVM addresses and once as Solana addresses.
const std::string kPhrase = abandon_about().phrase;
constexpr std::string_view kPassword = "peer-password";
const std::string kSender = abandon_about().account(0).evm;
const std::string kRecipient = abandon_about().account(1).evm;
const std::string kSolSender = abandon_about().account(0).sol;
const std::string kSolRecipient = abandon_about().account(1).sol;

// Uses EXPECT rather than ASSERT so it can return a value; on a failed call, or a reply that is
// not a hex quantity, it records the failure and returns 0, and the caller's balance comparison
// then fails as well.
u128 quantity_of(const RpcReply &reply) {
    EXPECT_TRUE(reply.ok) << reply.failure;
    const auto value = hex_quantity(reply.result);
    EXPECT_TRUE(value) << reply.result.dump();
    return value.value_or(0);
}

u128 eth_balance(const std::string &url, const std::string &address) {
    return quantity_of(rpc_call(url, "eth_getBalance", {address, "latest"}));
}

u128 token_balance(const std::string &url, const std::string &token, const std::string &address) {
    // Strips the 0x and lowercases the address so the call data is one run of hex digits; the 24
    // zeros pad the 40-digit address to a 64-digit, 32-byte word after the four-byte selector.
    std::string owner = address.substr(2);
    for (char &c : owner) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const json call = {{"data", "0x70a08231" + std::string(24, '0') + owner}, {"to", token}};
    return quantity_of(rpc_call(url, "eth_call", {call, "latest"}));
}

uint64_t sol_balance_of(const std::string &url, const std::string &address) {
    // Asks at confirmed commitment; the lamport balance sits under result.value, and a failed call
    // counts as 0 after the failure is recorded.
    const RpcReply reply = rpc_call(url, "getBalance", {address, {{"commitment", "confirmed"}}});
    EXPECT_TRUE(reply.ok) << reply.failure;
    return reply.ok ? reply.result["value"].get<uint64_t>() : 0;
}

// Passes every request on to `upstream` and its answer back; the relay's
// own record keeps the requests.
void relay_to(FakeNode &relay, std::string upstream) {
    // A JSON-RPC error from upstream is passed back as an error; a failure that carries no
    // JSON-RPC error becomes an HTTP 502 with the failure text as a plain body.
    relay.handle([upstream](const NodeRequest &request) {
        const RpcReply reply = rpc_call(upstream, request.rpc_method, request.params);
        if (reply.ok) return NodeAnswer::result(reply.result);
        if (!reply.error.is_null()) return NodeAnswer::error(reply.error);
        return NodeAnswer::raw(502, reply.failure, "text/plain");
    });
}

// What ethers reads from a raw transaction.
json ethers_parse(const std::string &raw) {
    // The script prints every signed field as hex or text so each can be compared with the node's
    // JSON for the mined transaction; from is the sender ethers recovers from the signature, and
    // the access list is reduced to its length.
    const std::string script = R"(
        const { Transaction } = require("ethers");
        const tx = Transaction.from(process.argv[1]);
        const hex = (n) => "0x" + n.toString(16);
        process.stdout.write(JSON.stringify({
          type: hex(tx.type), chainId: hex(tx.chainId), nonce: hex(tx.nonce),
          maxPriorityFeePerGas: hex(tx.maxPriorityFeePerGas), maxFeePerGas: hex(tx.maxFeePerGas),
          gas: hex(tx.gasLimit), to: tx.to.toLowerCase(), value: hex(tx.value), input: tx.data,
          accessList: tx.accessList.length, from: tx.from, hash: tx.hash,
          r: tx.signature.r, s: tx.signature.s, yParity: hex(tx.signature.yParity) }));
    )";
    ChildOptions options;
    options.program = "/usr/bin/env";
    options.args = {"node", "-e", script, raw};
    // node -e resolves require from the working directory, so it runs from tests/peers, where
    // ethers is looked up.
    options.working_dir = std::string(BRISVANE_SOURCE_DIR) + "/tests/peers";
    const auto run = run_program(options);
    EXPECT_TRUE(!run.timed_out && run.status.exited && run.status.code == 0) << run.output;
    // Parsing without exceptions: output that is not JSON gives a discarded value, so the field
    // checks fail instead of the test aborting.
    return json::parse(run.output, nullptr, false);
}

// A hex quantity as a node writes it: without leading zeros.
std::string bare_hex(const json &value) {
    std::string text = value.get<std::string>();
    // Only 66-character 0x strings (a 32-byte r or s as ethers pads it) are trimmed: 0x00ab…
    // becomes 0xab and all zeros become 0x0; any other text is returned unchanged.
    if (text.size() == 66 && text.starts_with("0x")) {
        const size_t first = text.find_first_not_of('0', 2);
        return first == std::string::npos ? "0x0" : "0x" + text.substr(first);
    }
    return text;
}

class SendPeersThroughDriver : public ::testing::Test {
protected:
    TempDir home;
    TempDir stick;
    std::unique_ptr<DriverProcess> driver;

    // BRISVANE_HOME is set only around the save, by a scoped guard; the driver later gets home and
    // the stick through its own environment.
    void SetUp() override {
        ScopedEnv data_folder("BRISVANE_HOME", home.path());
        save_test_vault(kPhrase, kPassword, stick.path());
    }

    // rpc_name picks which network's endpoint variable the driver reads; the vault is unlocked at
    // once because the sends below run on an unlocked wallet.
    void start_driver(const std::string &rpc_name, const std::string &url) {
        DriverProcess::Options options;
        options.env = with(minimal_environment(), {{"BRISVANE_HOME", home.path()},
                                                   {"BRISVANE_TEST_MOUNT", stick.path()},
                                                   {rpc_name, url}});
        driver = std::make_unique<DriverProcess>(options);
        DriverReply unlocked = driver->call("unlock", {{"password", kPassword}});
        ASSERT_TRUE(unlocked.ok) << unlocked.error;
    }

    // Prepares and confirms; the confirmation's result.
    json send(const json &args) {
        // Returns null on either failure so the caller's is_object assertion stops the test;
        // confirm_send is given only the id that prepare_send handed back.
        DriverReply review = driver->call("prepare_send", args);
        EXPECT_TRUE(review.ok) << review.error;
        if (!review.ok) return nullptr;
        DriverReply sent = driver->call("confirm_send", {{"id", review.value["id"]}});
        EXPECT_TRUE(sent.ok) << sent.error;
        return sent.ok ? sent.value : json(nullptr);
    }

    // The mined transaction against what ethers reads from the raw bytes the
    // driver broadcast; the fee it cost.
    static u128 check_mined(const std::string &url, const std::string &raw, const std::string &hash) {
        // The mined transaction is read from the node itself and the raw one from what the relay
        // recorded, so the two sides of each comparison come from different places.
        const RpcReply mined = rpc_call(url, "eth_getTransactionByHash", {hash});
        EXPECT_TRUE(mined.ok && mined.result.is_object()) << mined.failure;
        const json parsed = ethers_parse(raw);
        EXPECT_EQ(parsed["hash"], hash);
        // Compared with kSender as written, not with the node's from, which the node gives in
        // lowercase.
        EXPECT_EQ(parsed["from"], kSender) << "the sender ethers recovers";
        EXPECT_EQ(parsed["accessList"], 0);
        for (const char *field : {"type", "chainId", "nonce", "maxPriorityFeePerGas", "maxFeePerGas", "gas", "to",
                                  "value", "input"}) {
            // Both sides are plain strings: ethers' hex helper and the node both write quantities
            // without leading zeros, and the script lowercases to to match.
            EXPECT_EQ(parsed[field], mined.result[field]) << field;
        }
        EXPECT_EQ(parsed["chainId"], "0xaa36a7");
        // The node writes a typed transaction's y parity as "v".
        EXPECT_EQ(parsed["yParity"], mined.result["v"]);
        // ethers pads r and s to 32 bytes and the node does not, hence bare_hex.
        EXPECT_EQ(bare_hex(parsed["r"]), mined.result["r"]);
        EXPECT_EQ(bare_hex(parsed["s"]), mined.result["s"]);

        const RpcReply receipt = rpc_call(url, "eth_getTransactionReceipt", {hash});
        EXPECT_TRUE(receipt.ok && receipt.result.is_object()) << receipt.failure;
        if (!receipt.ok || !receipt.result.is_object()) return 0;
        EXPECT_EQ(receipt.result["status"], "0x1");
        // The fee is gasUsed times effectiveGasPrice from the receipt; value() throws if either
        // field is missing or is not a quantity.
        return hex_quantity(receipt.result["gasUsed"]).value() *
               hex_quantity(receipt.result["effectiveGasPrice"]).value();
    }
};

// The sender gets 10 ETH and 100 tokens; balances are read straight from Hardhat's url rather than
// through the relay, so the relay's record holds only the driver's own requests.
TEST_F(SendPeersThroughDriver, EthAndErc20MinedByHardhatAsEthersReadsThem) {
    PeerProcess evm = start_evm_node();
    ASSERT_TRUE(evm.ready()) << evm.failure();
    const std::string url = evm.url();
    const std::string token = evm.info()["token"];
    ASSERT_TRUE(evm_set_balance(evm, kSender, wei(10)).ok);
    ASSERT_TRUE(evm_mint(evm, kSender, wei(100)).ok);
    FakeNode relay;
    relay_to(relay, url);
    start_driver("BRISVANE_RPC_SEPOLIA", relay.url());

    // ETH: the sender pays the amount and gasUsed × effectiveGasPrice.
    u128 sender_before = eth_balance(url, kSender);
    const u128 recipient_before = eth_balance(url, kRecipient);
    const json eth = send({{"network", "sepolia"}, {"account", 0}, {"to", kRecipient}, {"amount", "1.25"}});
    ASSERT_TRUE(eth.is_object());
    const std::string eth_hash = eth["hash"];
    EXPECT_EQ(eth["explorer_url"], "https://sepolia.etherscan.io/tx/" + eth_hash);
    auto raws = relay.requests("eth_sendRawTransaction");
    ASSERT_EQ(raws.size(), 1u);
    const u128 eth_fee = check_mined(url, raws[0].params.at(0), eth_hash);
    EXPECT_GT(eth_fee, 0u);
    // 1.25 ETH is wei(5) / 4; the sender loses exactly that plus the fee, and the recipient gains
    // exactly that.
    EXPECT_EQ(eth_balance(url, kSender), sender_before - wei(5) / 4 - eth_fee);
    EXPECT_EQ(eth_balance(url, kRecipient), recipient_before + wei(5) / 4);

    // ERC-20: the tokens move, the sender pays only the fee in ETH.
    sender_before = eth_balance(url, kSender);
    const json tst = send({{"network", "sepolia"}, {"account", 0}, {"to", kRecipient}, {"amount", "12.5"},
                           {"token", token}});
    ASSERT_TRUE(tst.is_object());
    raws = relay.requests("eth_sendRawTransaction");
    // The relay's record is cumulative, so the token transfer is the second raw transaction.
    ASSERT_EQ(raws.size(), 2u);
    const u128 token_fee = check_mined(url, raws[1].params.at(0), tst["hash"]);
    // 12.5 tokens is wei(25) / 2 out of the 100 minted; the recipient's ETH is still where the
    // first transfer left it.
    EXPECT_EQ(token_balance(url, token, kSender), wei(100) - wei(25) / 2);
    EXPECT_EQ(token_balance(url, token, kRecipient), wei(25) / 2);
    EXPECT_EQ(eth_balance(url, kSender), sender_before - token_fee);
    EXPECT_EQ(eth_balance(url, kRecipient), recipient_before + wei(5) / 4);
}

// The relay passes the broadcast on to Hardhat, then hangs up without an
// answer: the page is told the send may have gone through, with the link of
// the hash that Hardhat now holds, and nothing is sent twice.
TEST_F(SendPeersThroughDriver, ABroadcastWhoseAnswerIsLostNamesTheHashTheNodeHolds) {
    PeerProcess evm = start_evm_node();
    ASSERT_TRUE(evm.ready()) << evm.failure();
    const std::string url = evm.url();
    ASSERT_TRUE(evm_set_balance(evm, kSender, wei(10)).ok);
    FakeNode relay;
    // Every request is forwarded first, so Hardhat receives the broadcast; only then is the
    // connection dropped for eth_sendRawTransaction.
    relay.handle([url](const NodeRequest &request) {
        const RpcReply reply = rpc_call(url, request.rpc_method, request.params);
        if (request.rpc_method == "eth_sendRawTransaction") return NodeAnswer::hang_up();
        if (reply.ok) return NodeAnswer::result(reply.result);
        return NodeAnswer::error(reply.error);
    });
    start_driver("BRISVANE_RPC_SEPOLIA", relay.url());

    DriverReply review = driver->call("prepare_send", {{"network", "sepolia"}, {"account", 0},
                                                       {"to", kRecipient}, {"amount", "1.25"}});
    ASSERT_TRUE(review.ok) << review.error;
    DriverReply sent = driver->call("confirm_send", {{"id", review.value["id"]}});
    ASSERT_FALSE(sent.ok);

    const auto raws = relay.requests("eth_sendRawTransaction");
    ASSERT_EQ(raws.size(), 1u);
    // The hash used in the expected message is taken from the raw bytes by ethers, independent of
    // the driver.
    const std::string hash = ethers_parse(raws[0].params.at(0))["hash"];
    EXPECT_EQ(sent.error, "eth_sendRawTransaction: network error (Empty reply from server). It may have been sent: "
                          "check https://sepolia.etherscan.io/tx/" + hash + " before sending again.");
    const RpcReply held = rpc_call(url, "eth_getTransactionByHash", {hash});
    ASSERT_TRUE(held.ok && held.result.is_object()) << held.failure;
    EXPECT_EQ(held.result["from"], lowercase(kSender));

    // A failed confirm still uses up the pending send: a second confirm is refused, and the relay
    // saw no second broadcast.
    EXPECT_EQ(driver->call("confirm_send", {{"id", review.value["id"]}}).error, "Nothing to confirm");
    EXPECT_EQ(relay.requests("eth_sendRawTransaction").size(), 1u);
}

TEST_F(SendPeersThroughDriver, SolMovedByLitesvmAndASmallFirstTransferRefused) {
    PeerProcess sol = start_solana_node();
    ASSERT_TRUE(sol.ready()) << sol.failure();
    const std::string url = sol.url();
    // Two billion lamports, 2 SOL, fund the sender.
    ASSERT_TRUE(solana_airdrop(sol, kSolSender, 2'000'000'000).ok);
    start_driver("BRISVANE_RPC_SOLANA_DEVNET", url);

    // Below the rent-exempt minimum, a new account is refused at preparation.
    DriverReply small = driver->call("prepare_send", {{"network", "solana-devnet"}, {"account", 0},
                                                      {"to", kSolRecipient}, {"amount", "0.0001"}});
    ASSERT_FALSE(small.ok);
    EXPECT_EQ(small.error, "new accounts need at least 0.00089088 SOL");
    // The refused preparation left nothing pending, so any id is refused.
    EXPECT_EQ(driver->call("confirm_send", {{"id", 0}}).error, "Nothing to confirm");
    EXPECT_EQ(sol_balance_of(url, kSolRecipient), 0u);

    const uint64_t sender_before = sol_balance_of(url, kSolSender);
    const json sent = send({{"network", "solana-devnet"}, {"account", 0}, {"to", kSolRecipient}, {"amount", "0.5"}});
    ASSERT_TRUE(sent.is_object());
    EXPECT_EQ(sent["explorer_url"], "https://explorer.solana.com/tx/" + sent["hash"].get<std::string>() + "?cluster=devnet");
    // getSignatureStatuses takes a list of signatures as its first parameter, hence the nested
    // array; a null entry would mean the node does not know the signature.
    const RpcReply status = rpc_call(url, "getSignatureStatuses", json::array({json::array({sent["hash"]})}));
    ASSERT_TRUE(status.ok) << status.failure;
    ASSERT_TRUE(status.result["value"][0].is_object()) << status.result.dump();
    EXPECT_TRUE(status.result["value"][0]["err"].is_null());
    // 0.5 SOL is 500,000,000 lamports; the 5000 on top is the fee the sender pays.
    EXPECT_EQ(sol_balance_of(url, kSolSender), sender_before - 500'000'000 - 5000);
    EXPECT_EQ(sol_balance_of(url, kSolRecipient), 500'000'000u);
}

}  // namespace
}  // namespace brisvane
