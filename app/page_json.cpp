/*
 * Renders wallet, network, volume, token, portfolio and send structures as the compact JSON text
 * the page receives, with every key in a fixed order. Each function that returns a Result opens a
 * JsonWriter, writes one top-level value and returns finish(), whose Result carries any failure of
 * the writer. The write_ functions instead append one object to a writer that is already open.
 * That lets them nest inside arrays and objects, as write_account does inside
 * serialize_wallet_status and write_send_review inside prepare_send_json.
 */
#include "page_json.hpp"

namespace brisvane {

namespace {

// The entries in the order given, as one array.
template <class Entry>
[[nodiscard]] Result<std::string> array_json(const std::vector<Entry> &list,
                                             void (*write_entry)(JsonWriter<std::string> &, const Entry &)) {
    // An empty list still opens and closes the array; entries keep the order of the vector.
    JsonWriter<std::string> out;
    out.begin_array();
    for (const auto &entry : list) write_entry(out, entry);
    out.end_array();
    return std::move(out).finish();
}

// Each asset carries its own error member, so one failed asset is reported inside an otherwise
// normal portfolio.
void write_asset(JsonWriter<std::string> &out, const AssetBalance &asset) {
    out.begin_object();
    out.member("symbol", asset.symbol);
    out.member("address", asset.address);
    out.member("decimals", asset.decimals);
    out.member("raw", asset.raw);
    out.member("amount", asset.amount);
    out.member("error", asset.error);
    out.end_object();
}

}  // namespace

// Exposed beyond this file so the same account shape can be written wherever an account appears.
void write_account(JsonWriter<std::string> &out, const AccountMeta &account) {
    out.begin_object();
    out.member("index", account.index);
    out.member("name", account.name);
    out.member("evm", account.evm);
    out.member("sol", account.sol);
    out.end_object();
}

Result<std::string> serialize_wallet_status(const WalletStatus &status) {
    JsonWriter<std::string> out;
    out.begin_object();
    out.member("has_vault", status.has_vault);
    out.member("unlocked", status.unlocked);
    out.member("usb_present", status.usb_present);
    out.member("usb_mount", status.usb_mount);
    // The accounts go inside the status object as an array, in the order they are stored.
    out.key("accounts");
    out.begin_array();
    for (const auto &account : status.accounts) write_account(out, account);
    out.end_array();
    out.end_object();
    return std::move(out).finish();
}

void write_network_entry(JsonWriter<std::string> &out, const Network &network) {
    out.begin_object();
    out.member("id", network.id);
    out.member("name", network.name);
    // The kind is written as the text from network_kind_name, not as the enum's number.
    out.member("kind", network_kind_name(network.kind));
    out.member("chain_id", network.chain_id);
    out.member("symbol", network.symbol);
    out.member("decimals", network.decimals);
    out.member("explorer", network.explorer);
    out.member("testnet", network.testnet);
    out.end_object();
}

Result<std::string> networks_json(const std::vector<Network> &list) { return array_json(list, write_network_entry); }

void write_volume_entry(JsonWriter<std::string> &out, const Volume &volume) {
    out.begin_object();
    out.member("name", volume.name);
    out.member("mount", volume.mount);
    out.member("removable", volume.removable);
    out.key("wallets");
    out.begin_array();
    // Wallet ids are written as plain strings, in the volume's order.
    for (const auto &id : volume.wallets) out.string(id);
    out.end_array();
    out.end_object();
}

Result<std::string> volumes_json(const std::vector<Volume> &list) { return array_json(list, write_volume_entry); }

// The writer builds into a SecretString, so its working buffer holds the phrase only in wiped
// storage; the finished text is then copied into a plain std::string for the reply.
Result<std::string> phrase_json(std::string_view phrase) {
    JsonWriter<SecretString> out;
    out.string(phrase);
    auto text = std::move(out).finish();
    // Any failure of the writer is forwarded unchanged through pass.
    if (!text) return pass(text);
    return std::string(text->view());
}

Result<std::string> token_entry_json(const TokenEntry &entry) {
    JsonWriter<std::string> out;
    out.begin_object();
    out.member("network", entry.network);
    out.member("address", entry.address);
    out.member("symbol", entry.symbol);
    out.member("decimals", entry.decimals);
    out.end_object();
    return std::move(out).finish();
}

Result<std::string> portfolio_to_json(const Portfolio &portfolio) {
    JsonWriter<std::string> out;
    out.begin_object();
    out.member("network", portfolio.network);
    out.member("address", portfolio.address);
    out.key("assets");
    out.begin_array();
    for (const auto &asset : portfolio.assets) write_asset(out, asset);
    out.end_array();
    out.end_object();
    return std::move(out).finish();
}

// The warnings go last in the object, as an array of strings in the order they are stored.
void write_send_review(JsonWriter<std::string> &out, const SendReview &review) {
    out.begin_object();
    out.member("network", review.network);
    out.member("network_name", review.network_name);
    out.member("chain_id", review.chain_id);
    out.member("from", review.from);
    out.member("to", review.to);
    out.member("asset", review.asset);
    out.member("asset_address", review.asset_address);
    out.member("amount", review.amount);
    out.member("fee", review.fee);
    out.member("fee_symbol", review.fee_symbol);
    out.key("warnings");
    out.begin_array();
    for (const auto &warning : review.warnings) out.string(warning);
    out.end_array();
    out.end_object();
}

void write_send_result(JsonWriter<std::string> &out, const SendResult &result) {
    out.begin_object();
    out.member("hash", result.hash);
    out.member("explorer_url", result.explorer_url);
    out.end_object();
}

// The numeric id sits beside the nested review, giving the shape {"id":3,"review":{...}}.
Result<std::string> prepare_send_json(uint64_t id, const SendReview &review) {
    JsonWriter<std::string> out;
    out.begin_object();
    out.member("id", id);
    out.key("review");
    write_send_review(out, review);
    out.end_object();
    return std::move(out).finish();
}

// The top-level value is the result object itself, holding just hash and explorer_url.
Result<std::string> send_result_json(const SendResult &result) {
    JsonWriter<std::string> out;
    write_send_result(out, result);
    return std::move(out).finish();
}

}  // namespace brisvane
