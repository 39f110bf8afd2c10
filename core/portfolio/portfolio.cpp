/*
 * Builds one account's balance list on one network, taking the Solana or EVM path by the network's
 * kind. Both paths put the native balance first through balance_row. The EVM path then asks for
 * the ERC-20 balance of each token in token_list, while the Solana path queries both token
 * programs and turns their answers into rows through token_holdings and mint_symbol. member,
 * parse_u128_decimal and low_byte_of read the node's JSON loosely, so odd fields lead to skipped
 * holdings or zero rather than exceptions.
 */
#include "portfolio/portfolio.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "evm/evm.hpp"
#include "rpc/rpc.hpp"
#include "solana/solana.hpp"
#include "networks/tokens.hpp"
#include "keys/account_keys.hpp"

namespace brisvane {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// The member `key` of an object; null for anything else or a missing key.
const nlohmann::json &member(const nlohmann::json &value, const char *key) {
    // A single null shared by every miss, so chained look-ups such as member(member(x, "a"), "b")
    // stay valid through missing levels.
    static const nlohmann::json null_value;
    if (!value.is_object()) return null_value;
    const auto found = value.find(key);
    return found == value.end() ? null_value : *found;
}

// Decimal text of an unsigned 128-bit number: an optional leading "+", then
// at least one ASCII digit and nothing else.
std::optional<u128> parse_u128_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    u128 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<unsigned>(c - '0');
        // Checked before multiplying: value*10+digit fits only while value <= (max-digit)/10, so a
        // number past 2^128-1 is refused instead of wrapping.
        if (value > (kU128Max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A non-negative JSON integer narrowed to its low 8 bits; 0 for anything else.
uint8_t low_byte_of(const nlohmann::json &value) {
    // Only the low byte is kept, so 300 gives 44; negative numbers, floats, strings and null give
    // 0.
    if (value.is_number_unsigned()) return static_cast<uint8_t>(value.get<uint64_t>());
    if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint8_t>(value.get<int64_t>());
    return 0;
}

// The failed row of a listed token: no balance, the failure's outermost message.
AssetBalance failed_row(const TokenEntry &token, const Error &error) {
    // The token's listed symbol, address and decimals stay, so the failed row sits where its
    // balance would have been.
    return AssetBalance{token.symbol, token.address, token.decimals, "0", "?", error.outer()};
}

Result<Portfolio> solana_portfolio(const Network &network, const AccountMeta &account) {
    const std::string &owner = account.sol;
    auto lamports = sol_balance(network.rpc_url, owner);
    if (!lamports) return pass(lamports);

    std::vector<SolanaHolding> holdings;
    // The programs are asked in turn, SPL Token first. A failure of either fails the whole list,
    // and their holdings are appended in the node's order.
    for (const std::string_view program : {kSplTokenProgram, kToken2022Program}) {
        auto result = rpc_call(network.rpc_url, "getTokenAccountsByOwner",
                               nlohmann::json::array({owner, {{"programId", program}},
                                                      {{"commitment", "confirmed"}, {"encoding", "jsonParsed"}}}));
        if (!result) return pass(result);
        for (auto &holding : token_holdings(*result)) holdings.push_back(std::move(holding));
    }

    Portfolio portfolio{network.id, owner, {}};
    portfolio.assets.reserve(1 + holdings.size());
    portfolio.assets.push_back(balance_row(network.symbol, std::nullopt, network.decimals, *lamports));
    for (auto &holding : holdings) {
        // The symbol is made here, before holding.mint is moved into the row's address.
        std::string symbol = mint_symbol(holding.mint);
        portfolio.assets.push_back(
            balance_row(std::move(symbol), std::move(holding.mint), holding.decimals, holding.amount));
    }
    return portfolio;
}

Result<Portfolio> evm_portfolio(const Network &network, const AccountMeta &account) {
    auto owner = parse_evm_address(account.evm);
    if (!owner) return pass(owner);
    auto wei = evm_balance(network.rpc_url, *owner);
    if (!wei) return pass(wei);

    Portfolio portfolio{network.id, account.evm, {}};
    portfolio.assets.push_back(balance_row(network.symbol, std::nullopt, network.decimals, *wei));
    for (const auto &token : token_list(network.id)) {
        // An address that does not parse, or a balance query that fails, gives a failed row, and
        // the loop goes on to the next token.
        auto contract = parse_evm_address(token.address);
        if (!contract) {
            portfolio.assets.push_back(failed_row(token, contract.error()));
            continue;
        }
        auto balance = erc20_balance(network.rpc_url, *contract, *owner);
        if (!balance) {
            portfolio.assets.push_back(failed_row(token, balance.error()));
            continue;
        }
        portfolio.assets.push_back(balance_row(token.symbol, token.address, token.decimals, *balance));
    }
    return portfolio;
}

}  // namespace

Result<Portfolio> portfolio_balances(const Network &network, const AccountMeta &account) {
    // Any kind other than Solana takes the EVM path.
    return network.kind == NetworkKind::Solana ? solana_portfolio(network, account) : evm_portfolio(network, account);
}

AssetBalance balance_row(std::string symbol, std::optional<std::string> address, uint8_t decimals, u128 balance) {
    // raw holds the balance's plain digits and amount its format_amount text with decimals, so
    // both describe the same number.
    return AssetBalance{std::move(symbol), std::move(address), decimals, decimal_text(balance),
                        format_amount(balance, decimals), std::nullopt};
}

std::vector<SolanaHolding> token_holdings(const nlohmann::json &result) {
    std::vector<SolanaHolding> holdings;
    const auto &value = member(result, "value");
    if (!value.is_array()) return holdings;
    for (const auto &element : value) {
        const auto &info = member(member(member(member(element, "account"), "data"), "parsed"), "info");
        const auto &token_amount = member(info, "tokenAmount");
        const auto &amount_text = member(token_amount, "amount");
        // A holding whose amount is not a string, does not parse or is zero is skipped; a missing
        // mint is kept as empty text.
        if (!amount_text.is_string()) continue;
        const auto amount = parse_u128_decimal(amount_text.get_ref<const std::string &>());
        if (!amount || *amount == 0) continue;
        const auto &mint = member(info, "mint");
        holdings.push_back(SolanaHolding{*amount, mint.is_string() ? mint.get<std::string>() : std::string(),
                                         low_byte_of(member(token_amount, "decimals"))});
    }
    return holdings;
}

std::string mint_symbol(std::string_view mint) {
    // Character boundaries, so that a multi-byte character is never cut.
    std::vector<size_t> starts;
    for (size_t i = 0; i < mint.size(); i += utf8_sequence(mint, i).length) starts.push_back(i);
    const size_t count = starts.size();
    // With four characters or fewer the whole mint appears on both sides, so "abcd" gives
    // "abcd…abcd".
    if (count <= 4) return std::string(mint) + std::string(kEllipsis) + std::string(mint);
    // starts[4] ends the fourth character and starts[count-4] begins the fourth from last. A
    // 44-character ASCII mint keeps bytes 0-3 and 40-43, while "abcde" gives "abcd…bcde", with the
    // two sides overlapping.
    return std::string(mint.substr(0, starts[4])) + std::string(kEllipsis) + std::string(mint.substr(starts[count - 4]));
}

}  // namespace brisvane
