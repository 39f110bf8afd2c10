// The status record the page decides everything from: is there a wallet, is
// signing unlocked, is its stick plugged in and where, and which accounts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json_write.hpp"
#include "service/state.hpp"
#include "vault/vault_file.hpp"

namespace brisvane {

struct WalletStatus {
    bool has_vault = false;
    bool unlocked = false;
    bool usb_present = false;
    std::optional<std::string> usb_mount;  // display text of the stick's mount path
    std::vector<AccountMeta> accounts;
    bool operator==(const WalletStatus &) const = default;
};

// Computed afresh from the vault file, the mounted volumes and the session.
// Never fails: anything unreadable counts as absent. Call it with none of the
// state's locks held; it takes the session lock only to compare wallet ids.
WalletStatus wallet_status(Inner &inner);

// Writes one account as {"index","name","evm","sol"}.
void write_account(JsonWriter<std::string> &out, const AccountMeta &account);
// The compact JSON form, keys in declared order, usb_mount null when absent.
Result<std::string> serialize_wallet_status(const WalletStatus &status);

}  // namespace brisvane
