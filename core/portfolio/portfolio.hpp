// The balance list of one account on one network: the native coin first,
// then the tokens. On an EVM network the tokens are those of the token list,
// each asked for its balance; on Solana the holdings of both token programs
// are discovered from the chain.
//
// A failed token query does not spoil the list: that token gets a row that
// carries the failure's outermost message. A failure of the native balance
// or of either Solana holdings query fails the whole list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/amount.hpp"
#include "networks/networks.hpp"
#include "keys/account.hpp"

namespace brisvane {

struct AssetBalance {
    std::string symbol;
    std::optional<std::string> address;  // token contract (EVM) or mint (Solana); none for the native coin
    uint8_t decimals = 0;
    std::string raw;     // base units, plain decimal digits
    std::string amount;  // format_amount of raw with decimals; "?" on a failed row
    std::optional<std::string> error;  // the failure of a failed token row
    bool operator==(const AssetBalance &) const = default;
};

struct Portfolio {
    std::string network;  // network id
    std::string address;  // the account's stored address on that network
    std::vector<AssetBalance> assets;
    bool operator==(const Portfolio &) const = default;
};

// The two token programs whose holdings a Solana account shows, in order.
inline constexpr std::string_view kSplTokenProgram = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA";
inline constexpr std::string_view kToken2022Program = "TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb";

// One token account of a Solana owner, as the balance list shows it.
struct SolanaHolding {
    u128 amount = 0;
    std::string mint;
    uint8_t decimals = 0;
    bool operator==(const SolanaHolding &) const = default;
};

// A good row: raw digits and formatted amount of the balance, no error.
[[nodiscard]] AssetBalance balance_row(std::string symbol, std::optional<std::string> address, uint8_t decimals,
                                       u128 balance);

// The balance list of the account on the network, asked of its node one
// query after another. Errors are those of the failing query, unchanged.
[[nodiscard]] Result<Portfolio> portfolio_balances(const Network &network, const AccountMeta &account);

// The non-zero holdings of a "getTokenAccountsByOwner" result (jsonParsed),
// in the node's order. A result without a "value" array has none; a holding
// whose amount is not a decimal text of an unsigned 128-bit number, or is 0,
// is left out.
[[nodiscard]] std::vector<SolanaHolding> token_holdings(const nlohmann::json &result);

// A mint's short symbol: its first four characters, "…", its last four
// (all of a mint of four characters or fewer on both sides).
[[nodiscard]] std::string mint_symbol(std::string_view mint);

}  // namespace brisvane
