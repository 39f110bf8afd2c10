#include "commands/balances.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "evm/evm.hpp"
#include "networks/networks.hpp"
#include "keys/account_keys.hpp"
#include "vault/vault_file.hpp"

namespace brisvane {

Result<Portfolio> get_balances_blocking(std::string_view network_id, uint32_t account) {
    auto vault = load_vault();
    if (!vault) return std::unexpected(std::move(vault.error()));
    auto network = network_by_id(network_id);
    if (!network) return std::unexpected(std::move(network.error()));
    auto meta = account_by_index(vault->accounts, account);
    if (!meta) return std::unexpected(std::move(meta.error()));
    return portfolio_balances(*network, **meta);
}

Result<TokenEntry> add_token_blocking(std::string_view network_id, std::string_view address) {
    auto network = network_by_id(network_id);
    if (!network) return std::unexpected(std::move(network.error()));
    if (network->kind == NetworkKind::Solana) return fail(std::string(kEvmTokensOnly));

    auto contract = parse_evm_address(address);
    if (!contract) return std::unexpected(std::move(contract.error()));
    auto has_code = evm_code(network->rpc_url, *contract);
    if (!has_code) return std::unexpected(std::move(has_code.error()));
    if (!*has_code) return fail("no contract at that address on " + network->name);

    auto symbol = erc20_symbol(network->rpc_url, *contract);
    if (!symbol) return std::unexpected(std::move(symbol.error()));
    auto decimals = erc20_decimals(network->rpc_url, *contract);
    if (!decimals) return std::unexpected(std::move(decimals.error()));

    TokenEntry entry{network->id, hex0x(*contract), std::move(*symbol), *decimals};

    const auto writers = lock_file_writers(settings_path());
    auto settings = load_settings_for_rewrite(unix_now_secs());
    if (!settings) return std::unexpected(std::move(settings.error()));
    std::erase_if(settings->tokens, [&](const TokenEntry &old) {
        return old.network == entry.network && old.address == entry.address;
    });
    settings->tokens.push_back(entry);
    if (auto saved = save_settings(*settings); !saved) return std::unexpected(std::move(saved.error()));
    return entry;
}

}  // namespace brisvane
