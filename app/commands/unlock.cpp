#include "commands/unlock.hpp"

#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_key.hpp"
#include "volumes/volumes.hpp"

namespace brisvane {

namespace {

// Only the first entry's EVM address is compared, byte for byte: a phrase
// that is not this vault's cannot give it.
[[nodiscard]] Result<> check_first_account(const std::vector<AccountMeta> &accounts, const Seed &seed) {
    if (accounts.empty()) return {};
    const AccountMeta &first = accounts.front();
    auto derived = make_account(seed, first.index, "");
    if (!derived) return std::unexpected(std::move(derived.error()));
    if (derived->evm != first.evm) return fail("vault integrity check failed (addresses don't match)");
    return {};
}

[[nodiscard]] Result<Seed> seed_from_phrase(VaultKey &&key, const VaultFile &vault) {
    // The phrase is wiped when it goes out of scope here, whatever the outcome.
    auto phrase = open_phrase(std::move(key), vault);
    if (!phrase) return std::unexpected(std::move(phrase.error()));
    return phrase_to_seed(phrase->view());
}

// The stick secret and the vault key live only in this scope and are wiped
// on the way out.
[[nodiscard]] Result<Seed> open_vault_seed(const VaultFile &vault, std::string_view password) {
    auto stick = find_paired_stick(vault.wallet_id);
    if (!stick) return fail("Paired USB not found. Plug in the USB you paired with this wallet.");

    auto key = derive_kek(password, vault.kdf, stick->secret, vault.wallet_id);
    if (!key) return std::unexpected(std::move(key.error()));

    auto seed = seed_from_phrase(std::move(*key), vault);
    if (!seed) return seed;
    if (auto checked = check_first_account(vault.accounts, *seed); !checked)
        return std::unexpected(std::move(checked.error()));
    return seed;
}

}  // namespace

Result<WalletStatus> unlock_blocking(Inner &inner, std::string_view password) {
    auto vault = load_vault();
    if (!vault) return std::unexpected(std::move(vault.error()));

    {
        auto seed = open_vault_seed(*vault, password);
        if (!seed) return std::unexpected(std::move(seed.error()));
        auto session = inner.session.lock();
        drop_session(*session);
        session->emplace(vault->wallet_id, *seed);
    }  // the lock is released, then the seed's copy here is wiped
    return wallet_status(inner);
}

}  // namespace brisvane
