// The status record the page decides everything from: is there a wallet, is
// signing unlocked, is its stick plugged in and where, and which accounts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "keys/account.hpp"
#include "service/state.hpp"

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

// Its JSON form is serialize_wallet_status (page_json.hpp).

}  // namespace brisvane
