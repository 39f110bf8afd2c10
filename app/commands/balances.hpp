// get_balances and add_token: the balance list of an account and the custom
// tokens of settings.json. Both ask a node, so both run on the blocking pool;
// neither touches the shared state. Neither body needs the unlocked session
// or the stick: they work while the wallet is locked, with only the vault
// file (get_balances) or nothing of the wallet at all (add_token). The rows
// are balance_commands() (commands.hpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "portfolio/portfolio.hpp"
#include "networks/tokens.hpp"

namespace brisvane {

// The body of get_balances. In order: loads the vault, finds the network,
// finds the account, asks the network's node for the balance list. Each
// failure ends it with its own message; failed token rows stay inside the
// list.
[[nodiscard]] Result<Portfolio> get_balances_blocking(std::string_view network_id, uint32_t account);

// The message of add_token on a Solana network.
inline constexpr std::string_view kEvmTokensOnly =
    "custom tokens are only for EVM networks (Solana tokens are detected automatically)";

// The body of add_token. In order: finds the network (EVM only, refused on
// Solana before any query), parses the address, asks the node for code at
// it ("no contract at that address on <network name>" when there is none),
// then for the token's symbol and decimals, and only then rewrites
// settings.json: an earlier entry of the same network and address is
// dropped and the new one goes to the end. The address is stored as "0x"
// and lower-case hex. A settings.json that is there but does not read is
// replaced by a file of the new entry alone, after its bytes were kept as
// settings.unreadable-<seconds>.json (load_settings_for_rewrite); when they
// cannot be kept, nothing is replaced. A failure writes no settings. The load,
// change and save of settings.json hold its writer lock, so two additions at
// once both land.
[[nodiscard]] Result<TokenEntry> add_token_blocking(std::string_view network_id, std::string_view address);

}  // namespace brisvane
