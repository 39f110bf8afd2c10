// get_balances and add_token: the balance list of an account and the custom
// tokens. Both ask a node, so both run on the blocking pool; neither touches
// the shared state.
#include "commands/balances.hpp"
#include "commands/commands.hpp"
#include "page_json.hpp"

namespace brisvane {

namespace {

[[nodiscard]] CommandResult get_balances(Call &call) {
    auto args = call.read(arg::text("network"), arg::u32("account"));
    if (!args) return std::unexpected(std::move(args.error()));
    const auto &[network, account] = *args;
    auto portfolio = get_balances_blocking(network, account);
    if (!portfolio) return std::unexpected(std::move(portfolio.error()));
    return portfolio_to_json(*portfolio);
}

[[nodiscard]] CommandResult add_token(Call &call) {
    auto args = call.read(arg::text("network"), arg::text("address"));
    if (!args) return std::unexpected(std::move(args.error()));
    const auto &[network, address] = *args;
    auto entry = add_token_blocking(network, address);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return token_entry_json(*entry);
}

constexpr CommandRow kRows[] = {
    {"get_balances", Runs::blocking_pool, get_balances},
    {"add_token", Runs::blocking_pool, add_token},
};

}  // namespace

std::span<const CommandRow> balance_commands() { return kRows; }

}  // namespace brisvane
