// A wallet on disk for tests, laid out without the commands that normally
// make one: its places (a data folder and a folder that stands in for the
// stick, with BRISVANE_HOME and BRISVANE_TEST_MOUNT pointing at them for as
// long as the object lives), and what is put there, in two kinds:
//
//   - fixed records that nothing can unlock, for tests of presence and
//     status: test_vault(), write_test_vault(), write_test_key();
//   - vaults really sealed under a password at cheap key-derivation costs,
//     for tests that unlock: save_test_vault().
//
//   WalletPlaces places;
//   VaultFile vault = save_test_vault(kPhrase, "password", places.stick.path());
//   ... unlock_blocking(inner, "password") opens it ...
//
//   WalletPlaces places;
//   write_test_vault(places.home.path(), test_vault(test_wallet_id));
//   write_test_key(places.stick.path(), test_wallet_id);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keys/phrase.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "vault/vault_file.hpp"

namespace brisvane {

// ---- the places

struct WalletPlaces {
    TempDir home;
    TempDir stick;
    ScopedEnv home_env{"BRISVANE_HOME", home.path()};
    ScopedEnv stick_env{"BRISVANE_TEST_MOUNT", stick.path()};
};

// The same with the stick one level down, in a folder of its own, so that it
// can be pulled out (moved aside) and plugged back in.
struct PullableStickPlaces {
    TempDir home;
    TempDir sticks;
    const std::string stick = sticks / "STICK";
    ScopedEnv home_env{"BRISVANE_HOME", home.path()};
    ScopedEnv stick_env{"BRISVANE_TEST_MOUNT", stick};

    PullableStickPlaces();  // makes the stick folder
    void pull() const;
    void plug() const;
};

// ---- fixed records: the vault's sealed fields are placeholders

inline constexpr std::string_view test_wallet_id = "5b0e8f2a9c1d4e7f8a3b6c9d0e1f2a3b";
inline constexpr std::string_view other_wallet_id = "c4d5e6f708192a3b4c5d6e7f80918273";

// Two accounts, index 0 and 1, named "Account 1" and "Savings": those of the
// "abandon ... about" phrase (recovery_phrases.hpp).
std::vector<AccountMeta> test_accounts();

// A vault record for the wallet id with the given accounts; one that an
// import accepts when the wallet's key file is on the stick.
VaultFile test_vault(std::string_view wallet_id, std::vector<AccountMeta> accounts = test_accounts());

// Writes <home>/vault.json. Fails the test on error.
void write_test_vault(const std::string &home, const VaultFile &vault);

// Writes the wallet's key file on the folder, its secret filled with one byte.
// Fails the test on error.
void write_test_key(const std::string &mount, std::string_view wallet_id, uint8_t fill = 0x5A);

// ---- sealed vaults

// Argon2id at 64 KiB and one pass: enough to exercise the derivation.
KdfParams cheap_kdf();

// Seals `text` under `password` (a fresh wallet id and stick secret; the
// costs and salt of `kdf`, by default cheap ones and a fresh salt), writes
// the key file to `mount` and saves vault.json in the data folder. When
// `text` is a valid phrase the vault lists its account 0 as "Account 1";
// otherwise no account. Fails the test on any error.
VaultFile save_test_vault(std::string_view text, std::string_view password, const std::string &mount,
                          const KdfParams &kdf = cheap_kdf());

// Account `index` of the phrase's seed, named `name`. Fails the test on error.
AccountMeta account_of(std::string_view phrase, uint32_t index, std::string_view name);

// A seed with every byte `fill`, for a session put in place by hand.
Seed filled_seed(uint8_t fill);

}  // namespace brisvane
