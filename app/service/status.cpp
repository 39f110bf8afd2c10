#include "service/status.hpp"

#include "base/text.hpp"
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
    out.key("accounts");
    out.begin_array();
    for (const auto &account : status.accounts) write_account(out, account);
    out.end_array();
    out.end_object();
    return std::move(out).finish();
}

}  // namespace brisvane
