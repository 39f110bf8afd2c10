/*
 * Holds the bodies that balances.hpp declares and the two command handlers that call them. The
 * handlers read the page's arguments, pass them to the bodies and turn the results into JSON.
 * get_balances only reads, so its handler never commits. add_token's handler calls commit only
 * after add_token_blocking has saved settings.json.
 */
#include "commands/balances.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "commands/commands.hpp"
#include "evm/evm.hpp"
#include "networks/networks.hpp"
#include "keys/account_keys.hpp"
#include "page_json.hpp"

namespace brisvane {

Result<Portfolio> get_balances_blocking(std::string_view network_id, uint32_t account) {
    auto found = find_account_on_network(network_id, account);
    if (!found) return pass(found);
    return portfolio_balances(found->network, found->account);
}

Result<TokenEntry> add_token_blocking(std::string_view network_id, std::string_view address) {
    auto network = network_by_id(network_id);
    if (!network) return pass(network);
    // The network kind is checked before the address is parsed, so a Solana network refuses even a
    // well-formed EVM address.
    if (network->kind == NetworkKind::Solana) return fail(std::string(kEvmTokensOnly));

    auto contract = parse_evm_address(address);
    if (!contract) return pass(contract);
    auto has_code = evm_code(network->rpc_url, *contract);
    if (!has_code) return pass(has_code);
    // The first check is the node query failing; this one is the query succeeding with no code at
    // the address.
    if (!*has_code) return fail("no contract at that address on " + network->name);

    auto symbol = erc20_symbol(network->rpc_url, *contract);
    if (!symbol) return pass(symbol);
    auto decimals = erc20_decimals(network->rpc_url, *contract);
    if (!decimals) return pass(decimals);

    TokenEntry entry{network->id, hex0x(*contract), std::move(*symbol), *decimals};

    // The three node queries run before this lock is taken, so it is never held while waiting on a
    // node.
    const auto writers = lock_file_writers(settings_path());
    auto settings = load_settings_for_rewrite(unix_now_secs());
    if (!settings) return pass(settings);
    // Entries written here store the hex0x form, so the same contract typed in another letter case
    // replaces its earlier entry and is not added twice.
    std::erase_if(settings->tokens, [&](const TokenEntry &old) {
        return old.network == entry.network && old.address == entry.address;
    });
    settings->tokens.push_back(entry);
    if (auto saved = save_settings(*settings); !saved) return pass(saved);
    return entry;
}

namespace {

[[nodiscard]] CommandResult get_balances(Call &call) {
    auto args = call.read(arg::text("network"), arg::u32("account"));
    if (!args) return pass(args);
    const auto &[network, account] = *args;
    auto portfolio = get_balances_blocking(network, account);
    if (!portfolio) return pass(portfolio);
    return portfolio_to_json(*portfolio);
}

[[nodiscard]] CommandResult add_token(Call &call) {
    auto args = call.read(arg::text("network"), arg::text("address"));
    if (!args) return pass(args);
    const auto &[network, address] = *args;
    auto entry = add_token_blocking(network, address);
    if (!entry) return pass(entry);
    // Reached only once the entry is saved; a failure at any step above returns before the commit.
    call.commit();
    return token_entry_json(*entry);
}

// Only add_token's row carries Changes::made.
constexpr CommandRow kRows[] = {
    {"get_balances", Runs::blocking_pool, get_balances},
    {"add_token", Runs::blocking_pool, add_token, Changes::made},
};

}  // namespace

std::span<const CommandRow> balance_commands() { return kRows; }

}  // namespace brisvane
