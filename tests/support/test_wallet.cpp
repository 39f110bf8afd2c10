#include "test_wallet.hpp"

#include <gtest/gtest.h>

#include "vault/key_file.hpp"
#include "recovery_phrases.hpp"
#include "temp_dir.hpp"

namespace brisvane {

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

}  // namespace brisvane
