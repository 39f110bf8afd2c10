#include "wallet_places.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "base/random.hpp"
#include "keys/account_keys.hpp"
#include "recovery_phrases.hpp"
#include "vault/key_file.hpp"
#include "vault/vault_key.hpp"

namespace brisvane {

PullableStickPlaces::PullableStickPlaces() { std::filesystem::create_directory(stick); }

void PullableStickPlaces::pull() const { std::filesystem::rename(stick, sticks / "pulled"); }

void PullableStickPlaces::plug() const { std::filesystem::rename(sticks / "pulled", stick); }

std::vector<AccountMeta> test_accounts() {
    const VectorAccount &first = abandon_about().account(0);
    const VectorAccount &second = abandon_about().account(1);
    return {
        {0, "Account 1", first.evm, first.sol},
        {1, "Savings", second.evm, second.sol},
    };
}

VaultFile test_vault(std::string_view wallet_id, std::vector<AccountMeta> accounts) {
    VaultFile vault;
    vault.version = 1;
    vault.wallet_id = wallet_id;
    // The costs of a new vault, so that an import takes the record as well.
    vault.kdf = {"argon2id", 65536, 3, 1, "9f2c4e1a7b3d5f60a1b2c3d4e5f60718"};
    vault.nonce = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6071";
    vault.ciphertext = "c0ffee00deadbeef0123456789abcdef";
    vault.accounts = std::move(accounts);
    vault.created_at = 1717171717;
    return vault;
}

void write_test_vault(const std::string &home, const VaultFile &vault) {
    write_test_file(home + "/vault.json", vault_to_json(vault));
}

void write_test_key(const std::string &mount, std::string_view wallet_id, uint8_t fill) {
    StickSecret secret;
    secret.bytes.fill(fill);
    auto written = write_key_file(mount, wallet_id, secret);
    ASSERT_TRUE(written) << written.error().render();
}

KdfParams cheap_kdf() { return {"argon2id", 64, 1, 1, hex_encode(random_bytes<16>().span())}; }

VaultFile save_test_vault(std::string_view text, std::string_view password, const std::string &mount,
                          const KdfParams &kdf) {
    VaultFile vault;
    vault.version = 1;
    vault.wallet_id = hex_encode(random_bytes<16>().span());
    vault.kdf = kdf;
    vault.created_at = 1700000000;

    const StickSecret stick_secret = random_bytes<kStickSecretSize>();
    auto key = derive_kek(password, vault.kdf, stick_secret, vault.wallet_id);
    EXPECT_TRUE(key.has_value()) << key.error().render();
    if (!key) return vault;
    const auto nonce = random_bytes<kNonceSize>();
    auto sealed = seal_phrase(*key, nonce.span(), vault.wallet_id, text);
    EXPECT_TRUE(sealed.has_value());
    if (!sealed) return vault;
    vault.nonce = hex_encode(nonce.span());
    vault.ciphertext = hex_encode(*sealed);

    if (auto seed = phrase_to_seed(text)) {
        auto first = make_account(*seed, 0, "Account 1");
        EXPECT_TRUE(first.has_value());
        if (first) vault.accounts.push_back(*first);
    }

    auto written = write_key_file(mount, vault.wallet_id, stick_secret);
    EXPECT_TRUE(written.has_value()) << written.error().render();
    auto saved = save_vault(vault);
    EXPECT_TRUE(saved.has_value()) << saved.error().render();
    return vault;
}

AccountMeta account_of(std::string_view phrase, uint32_t index, std::string_view name) {
    auto seed = phrase_to_seed(phrase);
    EXPECT_TRUE(seed.has_value());
    if (!seed) return {};
    auto account = make_account(*seed, index, name);
    EXPECT_TRUE(account.has_value());
    return account ? *account : AccountMeta{};
}

Seed filled_seed(uint8_t fill) {
    Seed seed;
    seed.bytes.fill(fill);
    return seed;
}

}  // namespace brisvane
