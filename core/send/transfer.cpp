/*
 * Turns a recipient, an amount text and an optional token into a PreparedSend: a filled but
 * unsigned transaction plus the SendReview shown to the user. prepare_transfer trims the token and
 * picks the Solana or EVM path. Each path parses both addresses and the amount, then queries the
 * node for recipient state, fees and the sender's balance, and refuses when the balance cannot
 * cover amount plus fee. On the EVM path, native_asset or token_asset, then prepare_evm, then
 * set_fees each fill part of one EvmTx, and all of them add to one warnings vector that ends up in
 * the review.
 */
#include "send/transfer.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/amount.hpp"
#include "base/base58.hpp"
#include "base/hex.hpp"
#include "base/text.hpp"
#include "evm/evm.hpp"
#include "rpc/rpc.hpp"
#include "solana/solana.hpp"
#include "networks/tokens.hpp"

namespace brisvane {

namespace {

using nlohmann::json;

// Warnings never stop preparation; they are only copied into review.warnings for the user to
// weigh.
constexpr std::string_view kBurnWarning = "Recipient is a BURN address. Funds sent there are lost forever.";
constexpr std::string_view kSelfWarning = "You are sending to yourself.";
constexpr std::string_view kContractWarning = "Recipient is a smart contract, not a regular wallet.";
constexpr std::string_view kTokenContractWarning =
    "Recipient is the token contract itself. Tokens sent there are usually lost.";
constexpr std::string_view kFirstTransferWarning =
    "First transfer to this address (account does not exist on-chain yet).";

constexpr std::string_view kBurnAddresses[] = {
    "0x0000000000000000000000000000000000000000",
    "0x000000000000000000000000000000000000dead",
};

// Amounts are parsed and formatted with nine decimals, so "1.5" becomes 1500000000 lamports.
constexpr uint8_t kSolDecimals = 9;
// The rent-exempt minimum of an account without data.
constexpr uint64_t kRentExemptMinimum = 890880;
// A gas estimate of exactly this for a call without data is used as the limit with no margin.
constexpr u128 kPlainTransferGas = 21000;
// The tip when the node cannot suggest one: 1.5 gwei.
constexpr u128 kFallbackTip = 1'500'000'000;

// "0x" and the lower-case hex digits without leading zeros; "0x0" for zero.
std::string quantity_text(u128 value) {
    // Builds the digits from the low end, then reverses them: 31 gives "f", then "1", reversed to
    // "1f", returned as "0x1f". The do-while loop makes zero yield "0".
    std::string digits;
    do {
        digits.push_back("0123456789abcdef"[static_cast<unsigned>(value & 0xF)]);
        value >>= 4;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return "0x" + digits;
}

// Clamps to kU128Max instead of wrapping, so an oversized need still fails the balance check. In
// the product, b == 0 avoids dividing by zero and gives 0.
u128 saturating_add(u128 a, u128 b) { return a > kU128Max - b ? kU128Max : a + b; }
u128 saturating_mul(u128 a, u128 b) { return b != 0 && a > kU128Max / b ? kU128Max : a * b; }

Result<PreparedSend> prepare_solana(const Network &network, const AccountMeta &account, std::string_view to_text,
                                    std::string_view amount_text, bool has_token) {
    // Only whether a token was given matters here; its text is never read.
    if (has_token) return fail("SPL token sending is not supported yet (coming next)");
    if (auto cluster = check_solana_cluster(network); !cluster) return pass(cluster);

    auto sender = parse_solana_address(account.sol);
    if (!sender) return pass(sender);
    auto recipient = parse_solana_address(to_text);
    if (!recipient) return pass(recipient);
    // Compared on parsed bytes, so two spellings of one address still match.
    if (*recipient == *sender) return fail("cannot send to the same account");

    auto parsed = parse_amount(amount_text, kSolDecimals);
    if (!parsed) return pass(parsed);
    // The parsed amount must fit in 64 bits. The message is the same text as the quantity parser's
    // overflow error.
    if (*parsed > UINT64_MAX) return fail("number too large to fit in target type");
    const auto lamports = static_cast<uint64_t>(*parsed);
    if (lamports == 0) return fail("amount must be greater than zero");

    std::vector<std::string> warnings;
    const std::string recipient_text = base58_encode(*recipient);
    auto info = rpc_call(network.rpc_url, "getAccountInfo",
                         json::array({recipient_text, {{"encoding", "base64"}, {"commitment", "confirmed"}}}));
    if (!info) return pass(info);
    // An answer whose "value" is absent or null counts as an account that does not exist yet.
    const bool exists = info->is_object() && info->contains("value") && !info->at("value").is_null();
    if (!exists) {
        warnings.emplace_back(kFirstTransferWarning);
        // Only new accounts face this floor; for example, 500000 lamports to a new account is
        // refused because it is below 890880.
        if (lamports < kRentExemptMinimum)
            return fail("new accounts need at least " + format_amount(kRentExemptMinimum, kSolDecimals) + " SOL");
    }

    auto blockhash = latest_blockhash(network.rpc_url);
    if (!blockhash) return pass(blockhash);
    // The fee is priced for the exact message this transfer would be, built with this blockhash.
    auto fee = fee_for_message(network.rpc_url, transfer_message(*sender, *recipient, lamports, *blockhash));
    if (!fee) return pass(fee);
    auto balance = sol_balance(network.rpc_url, account.sol);
    if (!balance) return pass(balance);

    // Clamped to UINT64_MAX when lamports plus fee would overflow, so the comparison below still
    // refuses.
    const uint64_t need = lamports > UINT64_MAX - *fee ? UINT64_MAX : lamports + *fee;
    if (need > *balance)
        return fail("insufficient SOL: have " + format_amount(*balance, kSolDecimals) + ", need " +
                    format_amount(need, kSolDecimals));

    // The review has an empty slot filled below. chain_id is 0 because Solana has none.
    PreparedSend prepared{network_clone(network), SolanaTx{*recipient, lamports}, {}, account.index};
    SendReview &review = prepared.review;
    review.network = network.id;
    review.network_name = network.name;
    review.chain_id = 0;
    review.from = account.sol;
    review.to = recipient_text;
    review.asset = "SOL";
    review.amount = format_amount(lamports, kSolDecimals);
    review.fee = format_amount(*fee, kSolDecimals);
    review.fee_symbol = "SOL";
    review.warnings = std::move(warnings);
    return prepared;
}

// What is being sent: the asset's name, units and amount. The call that
// moves it goes into the EvmTx.
struct Asset {
    std::string symbol;
    uint8_t decimals = 0;
    std::optional<std::string> address;  // EIP-55 text of a token contract
    u128 amount = 0;
};

Result<Asset> native_asset(const Network &network, const EvmAddress &recipient, std::string_view amount_text,
                           EvmTx &tx, std::vector<std::string> &warnings) {
    auto amount = parse_amount(amount_text, network.decimals);
    if (!amount) return pass(amount);
    // A zero native amount is refused before any node query.
    if (*amount == 0) return fail("amount must be greater than zero");
    // A failed code query only costs the warning; the transfer goes on.
    if (auto code = evm_code(network.rpc_url, recipient); code && *code) warnings.emplace_back(kContractWarning);
    tx.value = *amount;
    tx.to = recipient;
    return Asset{network.symbol, network.decimals, std::nullopt, *amount};
}

Result<Asset> token_asset(const Network &network, const EvmAddress &sender, const EvmAddress &recipient,
                          std::string_view token_text, std::string_view amount_text, EvmTx &tx,
                          std::vector<std::string> &warnings) {
    auto token = parse_evm_address(token_text);
    if (!token) return pass(token);

    Asset asset;
    const std::string wanted = ascii_lower(token_text);
    const auto tokens = token_list(network.id);
    const auto listed = std::find_if(tokens.begin(), tokens.end(), [&](const TokenEntry &t) { return t.address == wanted; });
    // A listed token takes its symbol and decimals from the list. Any other token costs two node
    // queries, and either one failing stops the transfer.
    if (listed != tokens.end()) {
        asset.symbol = listed->symbol;
        asset.decimals = listed->decimals;
    } else {
        auto symbol = erc20_symbol(network.rpc_url, *token);
        if (!symbol) return pass(symbol);
        auto decimals = erc20_decimals(network.rpc_url, *token);
        if (!decimals) return pass(decimals);
        asset.symbol = std::move(*symbol);
        asset.decimals = *decimals;
    }

    auto amount = parse_amount(amount_text, asset.decimals);
    if (!amount) return pass(amount);
    asset.amount = *amount;
    auto balance = erc20_balance(network.rpc_url, *token, sender);
    if (!balance) return pass(balance);
    // The balance is compared before the zero check, so a zero amount passes it and is refused
    // just below.
    if (*balance < *amount)
        return fail("insufficient " + asset.symbol + ": have " + format_amount(*balance, asset.decimals) + ", need " +
                    format_amount(*amount, asset.decimals));
    // Compared on parsed bytes, like every address check here.
    if (recipient == *token) warnings.emplace_back(kTokenContractWarning);
    asset.address = eip55_address(*token);
    // For a token, the transaction calls the contract with zero native value, and the transfer
    // call data carries the recipient and amount.
    tx.data = erc20_transfer_data(recipient, *amount);
    // Only now: a zero token amount still costs the token's queries.
    if (*amount == 0) return fail("amount must be greater than zero");
    tx.value = 0;
    tx.to = *token;
    return asset;
}

// Base fee and tip, or the legacy gas price as both.
Result<> set_fees(const Network &network, EvmTx &tx) {
    auto block = rpc_call(network.rpc_url, "eth_getBlockByNumber", json::array({"latest", false}));
    if (!block) return pass(block);
    // Points into *block, so it is valid only while block lives.
    const json *base_fee_text = nullptr;
    if (block->is_object()) {
        const auto found = block->find("baseFeePerGas");
        if (found != block->end() && !found->is_null()) base_fee_text = &*found;
    }
    // Without a base fee the block is read as pre-EIP-1559, and the legacy gas price serves as
    // both tip and maximum fee.
    if (base_fee_text == nullptr) {
        auto gas_price = rpc_quantity(rpc_call(network.rpc_url, "eth_gasPrice", json::array()));
        if (!gas_price) return pass(gas_price);
        tx.max_priority_fee_per_gas = tx.max_fee_per_gas = *gas_price;
        return {};
    }
    auto base_fee = hex_quantity(*base_fee_text);
    if (!base_fee) return pass(base_fee);
    // Any failure of the tip query, whether transport or parsing, falls back to kFallbackTip
    // rather than failing.
    const u128 tip =
        rpc_quantity(rpc_call(network.rpc_url, "eth_maxPriorityFeePerGas", json::array())).value_or(kFallbackTip);
    // Twice the base fee leaves room for it to rise while the transaction
    // waits. A node whose prices do not fit 128 bits is refused rather than
    // let the sum wrap into a small fee.
    if (*base_fee > (kU128Max - tip) / 2) return fail("fee per gas too large");
    tx.max_priority_fee_per_gas = tip;
    // For example, a 30 gwei base fee and a 1.5 gwei tip give a 61.5 gwei maximum fee.
    tx.max_fee_per_gas = 2 * *base_fee + tip;
    return {};
}

Result<PreparedSend> prepare_evm(const Network &network, const AccountMeta &account, std::string_view to_text,
                                 std::string_view amount_text, std::optional<std::string_view> token) {
    auto sender = parse_evm_address(account.evm);
    if (!sender) return pass(sender);
    auto recipient = parse_evm_address(to_text);
    if (!recipient) return pass(recipient);

    std::vector<std::string> warnings;
    // Judged on the parsed bytes, so it holds however the address was typed.
    const std::string recipient_text = eip55_address(*recipient);
    // Compared by exact text with each entry of kBurnAddresses.
    const std::string lowered = hex0x(*recipient);
    if (std::find(std::begin(kBurnAddresses), std::end(kBurnAddresses), lowered) != std::end(kBurnAddresses))
        warnings.emplace_back(kBurnWarning);
    // Sending to oneself only warns here, while the Solana path refuses it.
    if (*recipient == *sender) warnings.emplace_back(kSelfWarning);

    EvmTx tx;
    tx.chain_id = network.chain_id;
    tx.from = *sender;
    auto asset = token ? token_asset(network, *sender, *recipient, *token, amount_text, tx, warnings)
                       : native_asset(network, *recipient, amount_text, tx, warnings);
    if (!asset) return pass(asset);

    // The chain check comes after the asset, so asset errors are reported first.
    if (auto chain = check_evm_chain(network); !chain) return pass(chain);
    auto nonce = rpc_quantity(
        rpc_call(network.rpc_url, "eth_getTransactionCount", json::array({hex0x(*sender), "pending"})));
    if (!nonce) return pass(nonce);
    tx.nonce = *nonce;

    // Mirrors the transaction as built, token call data included, so the estimate covers what will
    // be signed.
    const json call = {{"from", hex0x(*sender)}, {"to", hex0x(tx.to)}, {"value", quantity_text(tx.value)},
                       {"data", hex0x(tx.data)}};
    auto estimate = rpc_quantity(rpc_call(network.rpc_url, "eth_estimateGas", json::array({call})));
    if (!estimate) return pass(estimate);
    if (tx.data.empty() && *estimate == kPlainTransferGas) {
        tx.gas_limit = kPlainTransferGas;
    } else {
        // 20 % headroom, truncating: estimate * 12 / 10, computed so that it
        // cannot wrap. An estimate too large for the margin is refused.
        if (*estimate > kU128Max - *estimate / 5) return fail("gas estimate too large");
        // For example, an estimate of 50000 gives 50000 + 10000 = 60000.
        tx.gas_limit = *estimate + *estimate / 5;
    }

    if (auto fees = set_fees(network, tx); !fees) return pass(fees);

    auto balance = evm_balance(network.rpc_url, *sender);
    if (!balance) return pass(balance);
    // For example, 60000 gas at 61.5 gwei gives 3690000 gwei, which is 0.00369 of a unit with 18
    // decimals.
    const u128 max_fee = saturating_mul(tx.gas_limit, tx.max_fee_per_gas);
    const u128 need = saturating_add(tx.value, max_fee);
    if (*balance < need)
        return fail("insufficient " + network.symbol + " for amount + fee: have " +
                    format_amount(*balance, network.decimals) + ", need up to " + format_amount(need, network.decimals));

    PreparedSend prepared{network_clone(network), std::move(tx), {}, account.index};
    SendReview &review = prepared.review;
    review.network = network.id;
    review.network_name = network.name;
    review.chain_id = network.chain_id;
    review.from = account.evm;
    review.to = recipient_text;
    review.asset = std::move(asset->symbol);
    review.asset_address = std::move(asset->address);
    review.amount = format_amount(asset->amount, asset->decimals);
    // Shown as "up to" because the maximum fee per gas is a cap, not the price that will be
    // charged.
    review.fee = "up to " + format_amount(max_fee, network.decimals);
    review.fee_symbol = network.symbol;
    review.warnings = std::move(warnings);
    return prepared;
}

}  // namespace

Result<PreparedSend> prepare_transfer(const Network &network, const AccountMeta &account, std::string_view to,
                                      std::string_view amount, std::optional<std::string_view> token) {
    // A token text made only of white space counts as no token at all.
    if (token) {
        token = trim_white_space(*token);
        if (token->empty()) token.reset();
    }
    if (network.kind == NetworkKind::Solana) return prepare_solana(network, account, to, amount, token.has_value());
    return prepare_evm(network, account, to, amount, token);
}

}  // namespace brisvane
