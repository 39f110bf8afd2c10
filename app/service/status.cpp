#include "service/status.hpp"

#include "base/text.hpp"
#include "vault/vault_file.hpp"
#include "volumes/volumes.hpp"

namespace brisvane {

WalletStatus wallet_status(Inner &inner) {
    WalletStatus status;
    auto vault = load_vault();
    if (!vault) return status;

    // The scan and the key-file read run before any lock is taken.
    std::optional<PairedStick> stick = find_paired_stick(vault->wallet_id);
    {
        auto session = inner.session.lock();
        status.unlocked = session->has_value() && (*session)->wallet_id == vault->wallet_id;
    }
    if (stick) {
        status.usb_present = true;
        status.usb_mount = display_text(stick->mount);
        stick.reset();  // the secret wipes itself
    }
    status.has_vault = true;
    status.accounts = std::move(vault->accounts);
    return status;
}

}  // namespace brisvane
