// Transfer preparation: what the user typed on the send form, checked and
// priced against the network's node, as a PreparedSend that signing uses
// without asking again and a SendReview that the user confirms.
//
//   Result<PreparedSend> prepared = prepare_transfer(network, account, to, "0.25", std::nullopt);
//
// EVM networks take native and ERC-20 transfers, Solana networks SOL only.
// Preparation needs no session: the caller looks up the network and the
// sending account (its public addresses, as the vault keeps them); this
// reads the token list afresh, asks the node one question after another,
// signs nothing and keeps nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "evm/evm_tx.hpp"
#include "keys/account.hpp"
#include "keys/account_keys.hpp"
#include "networks/networks.hpp"

namespace brisvane {

// A System Program transfer. The sender is the account's key and the
// blockhash is fetched afresh when signing.
struct SolanaTx {
    SolanaPubkey to{};
    uint64_t lamports = 0;
    bool operator==(const SolanaTx &) const = default;
};

using PreparedTx = std::variant<EvmTx, SolanaTx>;

// What the user is shown before signing; the page receives it in this order.
struct SendReview {
    std::string network;                       // network id
    std::string network_name;
    uint64_t chain_id = 0;                     // 0 on Solana networks
    std::string from;                          // the account's address as stored in the vault
    std::string to;                            // EIP-55 or base58, rendered from the parsed bytes
    std::string asset;                         // native or token symbol
    std::optional<std::string> asset_address;  // the token contract in EIP-55 form; none when native
    std::string amount;                        // decimal text in the asset's units
    std::string fee;                           // EVM: "up to " and the maximum fee; Solana: the fee
    std::string fee_symbol;                    // the native symbol
    std::vector<std::string> warnings;         // in the order they were raised
    bool operator==(const SendReview &) const = default;
};

// A validated and priced transfer, owning all of its parts.
struct PreparedSend {
    Network network;  // the table entry as it was at preparation, endpoint included
    PreparedTx tx;
    SendReview review;
    uint32_t account = 0;  // index of the sending account
};

// Checks and prices a transfer of `amount` (decimal text in the asset's
// units) from `account` to `to` on `network`. A token that is absent or only
// white space means the native asset. Errors are those of the address and
// amount parsers and the node queries, unchanged, or this module's own
// refusals (a zero amount, a short balance, a Solana self-transfer or token,
// a new Solana account below the rent-exempt minimum, and node prices beyond
// 128 bits).
[[nodiscard]] Result<PreparedSend> prepare_transfer(const Network &network, const AccountMeta &account,
                                                    std::string_view to, std::string_view amount,
                                                    std::optional<std::string_view> token);

}  // namespace brisvane
