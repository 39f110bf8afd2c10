// The JSON the page receives, written in one place: the status record, the
// account list, the network list, the volume list, a new phrase, an added
// token, the balance list, a send's review and a send's result. Compact
// layout, keys in the order written here; a text that is not UTF-8 fails the
// whole reply with the writer's error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_write.hpp"
#include "send/broadcast.hpp"
#include "networks/networks.hpp"
#include "portfolio/portfolio.hpp"
#include "networks/tokens.hpp"
#include "send/transfer.hpp"
#include "keys/account.hpp"
#include "service/status.hpp"
#include "volumes/volumes.hpp"

namespace brisvane {

// One account as {"index","name","evm","sol"}.
void write_account(JsonWriter<std::string> &out, const AccountMeta &account);

// {"has_vault","unlocked","usb_present","usb_mount","accounts"}, usb_mount
// null when absent.
[[nodiscard]] Result<std::string> serialize_wallet_status(const WalletStatus &status);

// One network as {"id","name","kind","chain_id","symbol","decimals",
// "explorer","testnet"}. The endpoint and the explorer suffix stay out.
void write_network_entry(JsonWriter<std::string> &out, const Network &network);

// The networks in the order given, as an array of the entries above.
[[nodiscard]] Result<std::string> networks_json(const std::vector<Network> &list);

// One volume as {"name","mount","removable","wallets"}.
void write_volume_entry(JsonWriter<std::string> &out, const Volume &volume);

// The volumes in the order given, as an array of the entries above. A mount
// path that is not UTF-8 fails the whole list.
[[nodiscard]] Result<std::string> volumes_json(const std::vector<Volume> &list);

// A new phrase as one JSON string. It is built in wiped buffers, so that no
// block the text grows out of keeps the phrase; the driver and the window
// wipe the reply once they have handed it over.
[[nodiscard]] Result<std::string> phrase_json(std::string_view phrase);

// An added token as {"network","address","symbol","decimals"}.
[[nodiscard]] Result<std::string> token_entry_json(const TokenEntry &entry);

// The get_balances result: {"network","address","assets"}, each asset as
// {"symbol","address","decimals","raw","amount","error"}, absent optional
// fields as null.
[[nodiscard]] Result<std::string> portfolio_to_json(const Portfolio &portfolio);

// A send's review as {"network","network_name","chain_id","from","to",
// "asset","asset_address","amount","fee","fee_symbol","warnings"},
// `asset_address` null when absent.
void write_send_review(JsonWriter<std::string> &out, const SendReview &review);

// A send's result as {"hash","explorer_url"}.
void write_send_result(JsonWriter<std::string> &out, const SendResult &result);

// The prepare_send result: {"id": <integer>, "review": {...}}.
[[nodiscard]] Result<std::string> prepare_send_json(uint64_t id, const SendReview &review);

// The confirm_send result: {"hash","explorer_url"}.
[[nodiscard]] Result<std::string> send_result_json(const SendResult &result);

}  // namespace brisvane
