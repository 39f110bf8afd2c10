// The test peers start from C++ tests and answer as the wallet's nodes will.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include "peers.hpp"

namespace brisvane {
namespace {

// Starts a local EVM peer and checks that it reports its chain id. It then funds one address with
// the native coin and with the peer's token, and reads both balances back the way the wallet does.
TEST(Peers, EvmNodeServesSepoliaAndFundsAddresses) {
    PeerProcess evm = start_evm_node();
    ASSERT_TRUE(evm.ready()) << evm.failure();
    // Only the loopback prefix is checked, so the test does not depend on which port the peer
    // took.
    EXPECT_TRUE(evm.url().starts_with("http://127.0.0.1:")) << evm.url();

    RpcReply chain = rpc_call(evm.url(), "eth_chainId", nlohmann::json::array());
    ASSERT_TRUE(chain.ok) << chain.failure;
    EXPECT_EQ(chain.result, "0xaa36a7");  // 11155111

    const std::string holder = "0x00000000000000000000000000000000000b0b0b";
    ASSERT_TRUE(evm_set_balance(evm, holder, wei(3)).ok);
    // The balance comes back as a JSON-RPC hex quantity with no leading zeros.
    RpcReply balance = rpc_call(evm.url(), "eth_getBalance", {holder, "latest"});
    ASSERT_TRUE(balance.ok) << balance.failure;
    EXPECT_EQ(balance.result, "0x29a2241af62c0000");  // 3 * 10^18

    RpcReply minted = evm_mint(evm, holder, 12345);
    ASSERT_TRUE(minted.ok) << minted.failure;
    // balanceOf(holder) on the token, the call the wallet makes.
    nlohmann::json call = {{"data", "0x70a08231" + std::string(24, '0') + holder.substr(2)},
                           {"to", evm.info()["token"]}};
    // The call data is the 4-byte selector followed by one 32-byte word: 24 zeros and then the
    // holder's 40 hex digits without "0x". evm.info() supplies the token contract's address.
    RpcReply tokens = rpc_call(evm.url(), "eth_call", {call, "latest"});
    ASSERT_TRUE(tokens.ok) << tokens.failure;
    // The reply is one 32-byte word. 12345 is 0x3039, so 60 zeros and those 4 digits fill the 64
    // hex digits.
    EXPECT_EQ(tokens.result, "0x" + std::string(60, '0') + "3039");
}

// Starts a local Solana peer, checks its genesis hash and funds an owner with lamports. It then
// creates a mint and mints 7 units to the owner, which getTokenAccountsByOwner must show as one
// parsed account.
TEST(Peers, SolanaNodeServesDevnetAndFundsAddresses) {
    PeerProcess sol = start_solana_node();
    ASSERT_TRUE(sol.ready()) << sol.failure();

    RpcReply genesis = rpc_call(sol.url(), "getGenesisHash", nlohmann::json::array());
    ASSERT_TRUE(genesis.ok) << genesis.failure;
    EXPECT_EQ(genesis.result, "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG");

    const std::string owner = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
    ASSERT_TRUE(solana_airdrop(sol, owner, 1'500'000'000).ok);
    RpcReply balance = rpc_call(sol.url(), "getBalance", {owner, {{"commitment", "confirmed"}}});
    ASSERT_TRUE(balance.ok) << balance.failure;
    EXPECT_EQ(balance.result["value"], 1'500'000'000);

    // The test_ methods are not part of the standard Solana RPC set. The mint address returned
    // here is passed on to test_mintTo.
    RpcReply mint = rpc_call(sol.url(), "test_createMint", nlohmann::json::array({{{"decimals", 6}}}));
    ASSERT_TRUE(mint.ok) << mint.failure;
    RpcReply minted = rpc_call(sol.url(), "test_mintTo",
                               nlohmann::json::array({{{"mint", mint.result["mint"]}, {"owner", owner}, {"amount", 7}}}));
    ASSERT_TRUE(minted.ok) << minted.failure;
    RpcReply holdings = rpc_call(sol.url(), "getTokenAccountsByOwner",
                                 {owner, {{"programId", "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"}},
                                  {{"encoding", "jsonParsed"}, {"commitment", "confirmed"}}});
    ASSERT_TRUE(holdings.ok) << holdings.failure;
    // Exactly one token account is expected, the one test_mintTo made for this owner under this
    // mint.
    ASSERT_EQ(holdings.result["value"].size(), 1u);
    const nlohmann::json &info = holdings.result["value"][0]["account"]["data"]["parsed"]["info"];
    EXPECT_EQ(info["mint"], mint.result["mint"]);
    // With jsonParsed encoding the raw amount comes back as a decimal string, while decimals stays
    // a number.
    EXPECT_EQ(info["tokenAmount"]["amount"], "7");
    EXPECT_EQ(info["tokenAmount"]["decimals"], 6);
}

// A running peer that refuses a call fills both error and failure. A peer that is gone leaves
// error null but still sets failure, so callers can tell the two apart.
TEST(Peers, NodeErrorsAndUnreachableNodesAreReportedApart) {
    // The peer is held in an optional so that reset() can end it partway through the test.
    std::optional<PeerProcess> sol(start_solana_node());
    ASSERT_TRUE(sol->ready()) << sol->failure();
    RpcReply refused = rpc_call(sol->url(), "noSuchMethod", nlohmann::json::array());
    EXPECT_FALSE(refused.ok);
    // -32601 is the JSON-RPC code for method not found.
    EXPECT_EQ(refused.error["code"], -32601);
    EXPECT_EQ(refused.failure, "noSuchMethod: Method not found");

    const std::string url = sol->url();
    const pid_t pid = sol->pid();
    sol.reset();
    // Signal 0 sends nothing and only probes whether the pid still exists. A nonzero result means
    // the process has ended.
    EXPECT_NE(::kill(pid, 0), 0) << "the peer still runs";
    RpcReply unreachable = rpc_call(url, "getGenesisHash", nlohmann::json::array());
    EXPECT_FALSE(unreachable.ok);
    EXPECT_TRUE(unreachable.error.is_null());
    EXPECT_FALSE(unreachable.failure.empty());
}

// An unknown option makes the peer exit before it reports ready. ready() is then false, failure()
// gives the reason and info() stays null.
TEST(Peers, APeerThatFailsToStartSaysSo) {
    PeerProcess bad = start_solana_node({"--no-such-option", "1"});
    EXPECT_FALSE(bad.ready());
    EXPECT_NE(bad.failure().find("ended before it was ready"), std::string::npos) << bad.failure();
    EXPECT_TRUE(bad.info().is_null());
}

}  // namespace
}  // namespace brisvane
