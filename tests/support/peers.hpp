// The test peers of tests/peers as child processes: a real EVM node (Hardhat)
// and a real Solana runtime (litesvm), each on 127.0.0.1 at a free port,
// started with node, ready once it has written its ready line, and ended when
// the object goes away.
//
//   PeerProcess evm = start_evm_node();
//   ASSERT_TRUE(evm.ready()) << evm.failure();
//   ASSERT_TRUE(evm_set_balance(evm, "0x...", wei(1)).ok);
//   ASSERT_TRUE(evm_mint(evm, "0x...", 5 * wei(1)).ok);            // the ERC-20 at evm.info()["token"]
//   Environment env = with(minimal_environment(), {{"BRISVANE_RPC_SEPOLIA", evm.url()}});
//
//   PeerProcess sol = start_solana_node();
//   ASSERT_TRUE(sol.ready()) << sol.failure();
//   ASSERT_TRUE(solana_airdrop(sol, "<base58>", 2'000'000'000).ok);
//   RpcReply mint = rpc_call(sol.url(), "test_createMint", nlohmann::json::array({{{"decimals", 6}}}));
//   // BRISVANE_RPC_SOLANA_DEVNET = sol.url()
//
// The fields of the ready lines and the test_* methods are described at the
// top of tests/peers/evm-node.js and tests/peers/solana-node.js. The peers need
// their npm packages (tests/peers/install, run by scripts/test); a peer started
// without them says so on standard error and ends before its ready line.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/amount.hpp"
#include "child_process.hpp"
#include "patience.hpp"

namespace brisvane {

class PeerProcess {
public:
    static constexpr std::chrono::milliseconds default_ready_timeout = kPatience;

    struct Options {
        std::string script;             // a file of tests/peers, e.g. "evm-node.js"
        std::vector<std::string> args;  // after the script
        Environment env = minimal_environment();
        std::chrono::milliseconds ready_timeout = default_ready_timeout;
    };

    // Starts the peer and waits for its ready line (or its end, or the time
    // limit); ready() tells which.
    explicit PeerProcess(Options options);
    // Closes the peer's input, which ends it; kills it if it lingers.
    ~PeerProcess();
    PeerProcess(PeerProcess &&) noexcept;
    PeerProcess &operator=(PeerProcess &&) noexcept;

    bool ready() const { return failure_.empty(); }
    // Why the peer is not ready; empty when it is.
    const std::string &failure() const { return failure_; }
    // The ready line (null when not ready).
    const nlohmann::json &info() const { return info_; }
    // info()["url"], e.g. "http://127.0.0.1:40123".
    std::string url() const;
    pid_t pid() const;

private:
    void stop();

    std::unique_ptr<ChildProcess> child_;
    nlohmann::json info_;
    std::string failure_;
};

// tests/peers/evm-node.js: chain id 11155111 unless args say otherwise
// ({"--chain-id", "84532"}).
PeerProcess start_evm_node(std::vector<std::string> args = {});
// tests/peers/solana-node.js: the devnet genesis hash unless args say
// otherwise ({"--genesis-hash", "..."}).
PeerProcess start_solana_node(std::vector<std::string> args = {});

// The answer to one JSON-RPC call.
struct RpcReply {
    bool ok = false;        // a "result" came back
    nlohmann::json result;  // the result, when ok
    nlohmann::json error;   // the node's "error" object, when it refused
    std::string failure;    // when not ok: the error's message, or what went wrong on the way
};

// POSTs {"jsonrpc":"2.0","id":1,"method":method,"params":params} to url.
RpcReply rpc_call(const std::string &url, std::string_view method, const nlohmann::json &params,
                  std::chrono::milliseconds timeout = kPatience);

// "0x" and the lower-case hex digits of a number, without leading zeros.
std::string hex_quantity(u128 value);
// Whole units of 18 decimals (ETH, the test ERC-20) in base units.
constexpr u128 wei(uint64_t whole) {
    return static_cast<u128>(whole) * 1'000'000'000'000'000'000ULL;
}

// Sets the ETH balance of an address ("0x" and 40 hex digits), in wei.
RpcReply evm_set_balance(const PeerProcess &evm, std::string_view address, u128 wei_amount);
// Mints base units of the test ERC-20 to an address; the result is the transaction hash.
RpcReply evm_mint(const PeerProcess &evm, std::string_view address, u128 amount);
// Gives lamports to a Solana address (base58); the result is the signature.
RpcReply solana_airdrop(const PeerProcess &solana, std::string_view address, uint64_t lamports);

}  // namespace brisvane
