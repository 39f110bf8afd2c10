// The fixed table of networks the wallet works on, with per-network RPC
// endpoint overrides taken from the environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace brisvane {

enum class NetworkKind : uint8_t { Evm = 0, Solana = 1 };

// "evm" or "solana", as the interface reads it.
std::string_view network_kind_name(NetworkKind kind);

struct Network {
    std::string id;               // lower-case kebab-case key the interface sends
    std::string name;             // display name
    NetworkKind kind = NetworkKind::Evm;
    uint64_t chain_id = 0;        // EIP-155 chain id; 0 on Solana networks
    std::string symbol;           // native asset
    uint8_t decimals = 0;         // of the native asset
    std::string rpc_url;          // endpoint in use (default or override); kept from the interface
    std::string explorer;         // block explorer base, no trailing slash
    std::string explorer_suffix;  // appended to transaction links; kept from the interface
    bool testnet = false;

    bool operator==(const Network &) const = default;
};

// One record with its endpoint override applied: BRISVANE_RPC_ followed by
// the id in upper case with every '-' as '_' replaces `default_rpc_url` when
// set, valid UTF-8 and not empty. The value is taken exactly as it stands.
// When the variable's name cannot be made (ICU out of memory) the error is
// "the endpoint override of <id> cannot be read: <ICU's error>": never the
// default endpoint in place of one the user may have set.
[[nodiscard]] Result<Network> network_new(std::string id, std::string name, NetworkKind kind, uint64_t chain_id,
                                          std::string symbol, uint8_t decimals, std::string default_rpc_url,
                                          std::string explorer, std::string explorer_suffix, bool testnet);

// The eleven networks in display order, built afresh from the environment on
// every call. "solana" also honours SOLANA_RPC_URL, below its own override.
// Errors: network_new's.
[[nodiscard]] Result<std::vector<Network>> networks();

// The network whose id equals `id` byte for byte.
// Error: "unknown network '<id>'" with the text exactly as given, or
// networks()'s.
[[nodiscard]] Result<Network> network_by_id(std::string_view id);

// A deep copy, for a prepared transfer to carry to signing time.
Network network_clone(const Network &network);

}  // namespace brisvane
