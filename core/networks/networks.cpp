/*
 * Builds the wallet's network table from a fixed list of rows, each given an endpoint override
 * from the environment. networks() turns every row into a Network through network_new, which looks
 * up a variable named after the upper-cased id and otherwise keeps the row's default endpoint.
 * network_by_id rebuilds that whole list on each call and searches it, so a variable changed
 * between calls is seen by the next one.
 */
#include "networks/networks.hpp"

#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include "base/text.hpp"

namespace brisvane {

namespace {

// The fall-back of the row whose default endpoint is null, used only when SOLANA_RPC_URL gives no
// usable value.
constexpr const char *kSolanaMainnetRpc = "https://api.mainnet-beta.solana.com";
constexpr const char *kSolanaExplorer = "https://explorer.solana.com";

// The variable's value when it is set, valid UTF-8 and not empty.
[[nodiscard]] std::optional<std::string> env_value(const std::string &name) {
    // An unset variable, an empty value and a value that is not UTF-8 all count as absent, so the
    // caller keeps its default.
    const char *value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// Full Unicode upper-case mapping, independent of the user's locale. ICU
// fails only when it cannot allocate; its error is then named.
[[nodiscard]] Result<std::string> upper_case(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                             &ucasemap_close);
    if (U_FAILURE(status)) return fail(u_errorName(status));
    if (!map) return fail("no case map");
    const auto length = static_cast<int32_t>(text.size());
    // Eight spare bytes let most texts fit the first pass: for "base" the buffer has 12 bytes, ICU
    // reports 4 needed, and the text is cut to those 4.
    std::string out(text.size() + 8, '\0');
    // At most two passes. An overflow reports the exact size needed, so the second pass gets a
    // buffer of that size, and a second overflow ends in the error below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t needed = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                                    text.data(), length, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<size_t>(needed));
            continue;
        }
        if (U_FAILURE(status)) return fail(u_errorName(status));
        out.resize(static_cast<size_t>(needed));
        return out;
    }
    return fail("the upper-case text kept growing");
}

// The override of the network's endpoint, if one is set. A variable that
// cannot be named is an error, never a fall-back to the default endpoint:
// the user pointed the network elsewhere.
[[nodiscard]] Result<std::optional<std::string>> rpc_override(std::string_view id) {
    auto upper = upper_case(id);
    if (!upper) {
        return std::unexpected(std::move(upper.error())
                                   .with_context("the endpoint override of " + std::string(id) + " cannot be read"));
    }
    // Dashes become underscores after upper-casing, so "base-sepolia" gives
    // BRISVANE_RPC_BASE_SEPOLIA.
    for (char &c : *upper)
        if (c == '-') c = '_';
    return env_value("BRISVANE_RPC_" + *upper);
}

}  // namespace

std::string_view network_kind_name(NetworkKind kind) {
    return kind == NetworkKind::Solana ? "solana" : "evm";
}

Result<Network> network_new(std::string id, std::string name, NetworkKind kind, uint64_t chain_id,
                            std::string symbol, uint8_t decimals, std::string default_rpc_url,
                            std::string explorer, std::string explorer_suffix, bool testnet) {
    // Only a failure to build the variable's name stops the record; a missing variable is an empty
    // optional, not an error.
    auto rpc_override_url = rpc_override(id);
    if (!rpc_override_url) return pass(rpc_override_url);
    std::string rpc_url = std::move(*rpc_override_url).value_or(std::move(default_rpc_url));
    return Network{std::move(id),      std::move(name),     kind,
                   chain_id,           std::move(symbol),   decimals,
                   std::move(rpc_url), std::move(explorer), std::move(explorer_suffix),
                   testnet};
}

Result<std::vector<Network>> networks() {
    using enum NetworkKind;
    struct Row {
        const char *id, *name;
        NetworkKind kind;
        uint64_t chain_id;
        const char *symbol;
        uint8_t decimals;
        const char *default_rpc_url;  // null: the Solana main network's, below
        const char *explorer, *explorer_suffix;
        bool testnet;
    };
    // chain_id 0 marks the two Solana rows, which share one explorer; the devnet row adds its
    // cluster suffix to links.
    static constexpr Row kRows[] = {
        {"ethereum", "Ethereum", Evm, 1, "ETH", 18, "https://ethereum-rpc.publicnode.com", "https://etherscan.io",
         "", false},
        {"base", "Base", Evm, 8453, "ETH", 18, "https://mainnet.base.org", "https://basescan.org", "", false},
        {"arbitrum", "Arbitrum One", Evm, 42161, "ETH", 18, "https://arb1.arbitrum.io/rpc", "https://arbiscan.io",
         "", false},
        {"optimism", "OP Mainnet", Evm, 10, "ETH", 18, "https://mainnet.optimism.io",
         "https://optimistic.etherscan.io", "", false},
        {"polygon", "Polygon", Evm, 137, "POL", 18, "https://polygon-bor-rpc.publicnode.com",
         "https://polygonscan.com", "", false},
        {"bsc", "BNB Smart Chain", Evm, 56, "BNB", 18, "https://bsc-dataseed.bnbchain.org", "https://bscscan.com",
         "", false},
        {"avalanche", "Avalanche C-Chain", Evm, 43114, "AVAX", 18, "https://api.avax.network/ext/bc/C/rpc",
         "https://snowtrace.io", "", false},
        {"solana", "Solana", Solana, 0, "SOL", 9, nullptr, kSolanaExplorer, "", false},
        {"sepolia", "Sepolia (testnet)", Evm, 11155111, "ETH", 18, "https://ethereum-sepolia-rpc.publicnode.com",
         "https://sepolia.etherscan.io", "", true},
        {"base-sepolia", "Base Sepolia (testnet)", Evm, 84532, "ETH", 18, "https://sepolia.base.org",
         "https://sepolia.basescan.org", "", true},
        {"solana-devnet", "Solana Devnet", Solana, 0, "SOL", 9, "https://api.devnet.solana.com", kSolanaExplorer,
         "?cluster=devnet", true},
    };
    // Read once per call, before the rows, and taken only by the "solana" row as its default.
    // BRISVANE_RPC_SOLANA, applied later in network_new, still wins over it, and solana-devnet has
    // a default of its own.
    const std::string solana_rpc = env_value("SOLANA_RPC_URL").value_or(kSolanaMainnetRpc);
    std::vector<Network> list;
    list.reserve(std::size(kRows));
    for (const Row &row : kRows) {
        auto network = network_new(row.id, row.name, row.kind, row.chain_id, row.symbol, row.decimals,
                                   row.default_rpc_url ? std::string(row.default_rpc_url) : solana_rpc,
                                   row.explorer, row.explorer_suffix, row.testnet);
        // A failure on any row fails the whole list rather than leaving that network out.
        if (!network) return pass(network);
        list.push_back(std::move(*network));
    }
    return list;
}

Result<Network> network_by_id(std::string_view id) {
    // The first row whose id matches byte for byte is moved out of this freshly built list.
    auto list = networks();
    if (!list) return pass(list);
    for (auto &network : *list)
        if (network.id == id) return std::move(network);
    return fail("unknown network '" + std::string(id) + "'");
}

Network network_clone(const Network &network) { return network; }

}  // namespace brisvane
