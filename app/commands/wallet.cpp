#include "commands/wallet.hpp"

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "commands/commands.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "vault/key_file.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_import.hpp"
#include "vault/vault_key.hpp"
#include "volumes/volumes.hpp"

namespace brisvane {

namespace {

constexpr size_t kSaltBytes = 16;
constexpr std::string_view kFirstAccountName = "Account 1";
constexpr std::string_view kWalletExists = "a wallet already exists on this computer (use recover to replace it)";

[[nodiscard]] Result<std::string> copy_vault_to_new_file(uint64_t now_secs) {
    auto bytes = read_file(vault_path());
    if (!bytes) return pass(bytes);
    return write_backup_copy(data_dir(), "vault.replaced", now_secs, *bytes);
}

// Everything from the phrase check to the saved vault. The normal-form
// phrase, the stick secret, the vault key and the seed live only in this
// scope, so they are wiped on the way out whatever the outcome.
[[nodiscard]] Result<> seal_and_save_vault(std::string_view typed_phrase, std::string_view password,
                                         const std::string &mount, bool recover) {
    auto phrase = normalize_phrase(typed_phrase);
    if (!phrase) return pass(phrase);

    if (!recover && vault_exists()) return fail(std::string(kWalletExists));

    const std::string wallet_id = hex_encode(random_bytes<kWalletIdSize>().span());
    const StickSecret stick_secret = random_bytes<kStickSecretSize>();
    const KdfParams kdf{std::string(kVaultKdf), kNewVaultMemoryKib, kNewVaultPasses, kNewVaultLanes,
                        hex_encode(random_bytes<kSaltBytes>().span())};

    auto key = derive_kek(password, kdf, stick_secret, wallet_id);
    if (!key) return pass(key);
    const auto nonce = random_bytes<kNonceSize>();
    auto sealed = seal_phrase(*key, nonce.span(), wallet_id, phrase->view());
    wipe(key->data(), key->size());
    if (!sealed) return pass(sealed);

    auto seed = phrase_to_seed(phrase->view());
    if (!seed) return pass(seed);

    VaultFile vault;
    vault.version = kVaultVersion;
    vault.wallet_id = wallet_id;
    vault.kdf = kdf;
    vault.nonce = hex_encode(nonce.span());
    vault.ciphertext = hex_encode(*sealed);

    auto first = make_account(*seed, 0, kFirstAccountName);
    if (!first) return pass(first);
    vault.accounts.push_back(std::move(*first));
    vault.created_at = unix_now_secs();

    if (auto written = write_key_file(mount, wallet_id, stick_secret); !written) return written;

    // From the look at what is there to the save, no other writer of the
    // vault can come between (the costly steps are all done by now). A vault
    // that another writer saved since the first look is replaced only when
    // asked to, like any other.
    auto writers = lock_vault_writers();
    if (vault_exists()) {
        if (!recover) return fail(std::string(kWalletExists));
        if (auto backup = back_up_vault(unix_now_secs()); !backup) return pass(backup);
    }
    return save_vault(vault);
}

// Only the first entry's EVM address is compared, byte for byte: a phrase
// that is not this vault's cannot give it.
[[nodiscard]] Result<> check_first_account(const std::vector<AccountMeta> &accounts, const Seed &seed) {
    if (accounts.empty()) return {};
    const AccountMeta &first = accounts.front();
    auto derived = make_account(seed, first.index, "");
    if (!derived) return pass(derived);
    if (derived->evm != first.evm) return fail("vault integrity check failed (addresses don't match)");
    return {};
}

[[nodiscard]] Result<Seed> seed_from_phrase(VaultKey &&key, const VaultFile &vault) {
    // The phrase is wiped when it goes out of scope here, whatever the outcome.
    auto phrase = open_phrase(std::move(key), vault);
    if (!phrase) return pass(phrase);
    return phrase_to_seed(phrase->view());
}

// The stick secret and the vault key live only in this scope and are wiped
// on the way out.
[[nodiscard]] Result<Seed> open_vault_seed(const VaultFile &vault, std::string_view password) {
    auto stick = find_paired_stick(vault.wallet_id);
    if (!stick) return fail("Paired USB not found. Plug in the USB you paired with this wallet.");

    auto key = derive_kek(password, vault.kdf, stick->secret, vault.wallet_id);
    if (!key) return pass(key);

    auto seed = seed_from_phrase(std::move(*key), vault);
    if (!seed) return seed;
    if (auto checked = check_first_account(vault.accounts, *seed); !checked)
        return pass(checked);
    return seed;
}

}  // namespace

Result<std::string> back_up_vault(uint64_t now_secs) {
    auto copied = copy_vault_to_new_file(now_secs);
    if (!copied) return std::unexpected(std::move(copied.error()).with_context("backing up previous vault"));
    return copied;
}

Result<> create_wallet_saved(Inner &inner, std::string_view phrase, std::string_view password,
                             const std::string &mount, bool recover) {
    if (count_characters(password) < kMinPasswordCharacters)
        return fail("password must be at least " + std::to_string(kMinPasswordCharacters) + " characters");

    if (auto saved = seal_and_save_vault(phrase, password, mount, recover); !saved)
        return pass(saved);

    // The new wallet starts locked.
    lock_wallet(inner);
    return {};
}

Result<WalletStatus> create_wallet_blocking(Inner &inner, std::string_view phrase, std::string_view password,
                                            const std::string &mount, bool recover) {
    if (auto saved = create_wallet_saved(inner, phrase, password, mount, recover); !saved) return pass(saved);
    return wallet_status(inner);
}

Result<WalletStatus> unlock_blocking(Inner &inner, std::string_view password) {
    auto vault = load_vault();
    if (!vault) return pass(vault);

    {
        auto seed = open_vault_seed(*vault, password);
        if (!seed) return pass(seed);
        auto session = inner.session.lock();
        drop_session(*session);
        session->emplace(vault->wallet_id, *seed);
    }  // the lock is released, then the seed's copy here is wiped
    return wallet_status(inner);
}

namespace {

[[nodiscard]] CommandResult create_wallet(Call &call) {
    // The phrase and the password sit in wiped buffers from here on.
    auto args = call.read(arg::secret_text("phrase"), arg::secret_text("password"), arg::text("mount"),
                          arg::boolean("recover"));
    if (!args) return pass(args);
    const auto &[phrase, password, mount, recover] = *args;
    if (auto saved = create_wallet_saved(call.state(), phrase.view(), password.view(), mount, recover); !saved)
        return pass(saved);
    call.commit();
    return status_reply(wallet_status(call.state()));
}

[[nodiscard]] CommandResult unlock(Call &call) {
    auto args = call.read(arg::secret_text("password"));
    if (!args) return pass(args);
    const auto &[password] = *args;
    return status_reply(unlock_blocking(call.state(), password.view()));
}

[[nodiscard]] CommandResult import_vault(Call &call) {
    auto args = call.read(arg::text("json"));
    if (!args) return pass(args);
    const auto &[json] = *args;

    if (auto imported = import_vault_text(json, key_present); !imported) return pass(imported);
    call.commit();
    {
        // The session belonged to the wallet that was here before, if any.
        auto session = call.state().session.lock();
        drop_session(*session);
    }
    // The pending send stays; confirming it needs a session again.
    return status_reply(wallet_status(call.state()));
}

constexpr CommandRow kRows[] = {
    {"create_wallet", Runs::blocking_pool, create_wallet, Changes::made},
    {"unlock", Runs::blocking_pool, unlock},
    {"import_vault", Runs::main_thread, import_vault, Changes::made},
};

}  // namespace

std::span<const CommandRow> wallet_commands() { return kRows; }

}  // namespace brisvane
