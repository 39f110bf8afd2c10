#include "networks/networks.hpp"

#include <cstdlib>
#include <memory>
#include <optional>

#include <unicode/ucasemap.h>

#include "base/text.hpp"

namespace brisvane {

namespace {

constexpr const char *kSolanaMainnetRpc = "https://api.mainnet-beta.solana.com";
constexpr const char *kSolanaExplorer = "https://explorer.solana.com";

// The variable's value when it is set, valid UTF-8 and not empty.
[[nodiscard]] std::optional<std::string> env_value(const std::string &name) {
    const char *value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// Full Unicode upper-case mapping, independent of the user's locale.
[[nodiscard]] std::optional<std::string> upper_case(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                             &ucasemap_close);
    if (U_FAILURE(status)) return std::nullopt;
    const auto length = static_cast<int32_t>(text.size());
    std::string out(text.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t needed = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                                    text.data(), length, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<size_t>(needed));
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        out.resize(static_cast<size_t>(needed));
        return out;
    }
    return std::nullopt;
}

[[nodiscard]] std::optional<std::string> rpc_override(std::string_view id) {
    auto upper = upper_case(id);
    if (!upper) return std::nullopt;
    for (char &c : *upper)
        if (c == '-') c = '_';
    return env_value("BRISVANE_RPC_" + *upper);
}

}  // namespace

std::string_view network_kind_name(NetworkKind kind) {
    return kind == NetworkKind::Solana ? "solana" : "evm";
}

Network network_new(std::string id, std::string name, NetworkKind kind, uint64_t chain_id,
                    std::string symbol, uint8_t decimals, std::string default_rpc_url,
                    std::string explorer, std::string explorer_suffix, bool testnet) {
    std::string rpc_url = rpc_override(id).value_or(std::move(default_rpc_url));
    return Network{std::move(id),      std::move(name),     kind,
                   chain_id,           std::move(symbol),   decimals,
                   std::move(rpc_url), std::move(explorer), std::move(explorer_suffix),
                   testnet};
}

std::vector<Network> networks() {
    using enum NetworkKind;
    const std::string solana_rpc = env_value("SOLANA_RPC_URL").value_or(kSolanaMainnetRpc);
    std::vector<Network> list;
    list.reserve(11);
    list.push_back(network_new("ethereum", "Ethereum", Evm, 1, "ETH", 18,
                               "https://ethereum-rpc.publicnode.com", "https://etherscan.io", "", false));
    list.push_back(network_new("base", "Base", Evm, 8453, "ETH", 18, "https://mainnet.base.org",
                               "https://basescan.org", "", false));
    list.push_back(network_new("arbitrum", "Arbitrum One", Evm, 42161, "ETH", 18,
                               "https://arb1.arbitrum.io/rpc", "https://arbiscan.io", "", false));
    list.push_back(network_new("optimism", "OP Mainnet", Evm, 10, "ETH", 18, "https://mainnet.optimism.io",
                               "https://optimistic.etherscan.io", "", false));
    list.push_back(network_new("polygon", "Polygon", Evm, 137, "POL", 18,
                               "https://polygon-bor-rpc.publicnode.com", "https://polygonscan.com", "",
                               false));
    list.push_back(network_new("bsc", "BNB Smart Chain", Evm, 56, "BNB", 18,
                               "https://bsc-dataseed.bnbchain.org", "https://bscscan.com", "", false));
    list.push_back(network_new("avalanche", "Avalanche C-Chain", Evm, 43114, "AVAX", 18,
                               "https://api.avax.network/ext/bc/C/rpc", "https://snowtrace.io", "", false));
    list.push_back(network_new("solana", "Solana", Solana, 0, "SOL", 9, solana_rpc, kSolanaExplorer, "", false));
    list.push_back(network_new("sepolia", "Sepolia (testnet)", Evm, 11155111, "ETH", 18,
                               "https://ethereum-sepolia-rpc.publicnode.com", "https://sepolia.etherscan.io",
                               "", true));
    list.push_back(network_new("base-sepolia", "Base Sepolia (testnet)", Evm, 84532, "ETH", 18,
                               "https://sepolia.base.org", "https://sepolia.basescan.org", "", true));
    list.push_back(network_new("solana-devnet", "Solana Devnet", Solana, 0, "SOL", 9,
                               "https://api.devnet.solana.com", kSolanaExplorer, "?cluster=devnet", true));
    return list;
}

Result<Network> network_by_id(std::string_view id) {
    for (auto &network : networks())
        if (network.id == id) return std::move(network);
    return fail("unknown network '" + std::string(id) + "'");
}

Network network_clone(const Network &network) { return network; }

}  // namespace brisvane
