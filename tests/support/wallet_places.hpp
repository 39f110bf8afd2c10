// A data folder and a stick folder for wallet tests, with BRISVANE_HOME and
// BRISVANE_TEST_MOUNT pointing at them for as long as the object lives, and
// vaults made by hand with cheap key-derivation costs.
//
//   WalletPlaces places;
//   VaultFile vault = save_test_vault(kPhrase, "password", places.stick.path());
//   ... unlock_blocking(inner, "password") opens it ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keys/phrase.hpp"
#include "temp_dir.hpp"
#include "vault/vault_file.hpp"

namespace brisvane {

// Sets (or with nothing, removes) one environment variable and puts the old
// value back when it goes away.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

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

// A seed with every byte `fill`, for a session put in place by hand.
Seed filled_seed(uint8_t fill);

// Account `index` of the phrase's seed, named `name`. Fails the test on error.
AccountMeta account_of(std::string_view phrase, uint32_t index, std::string_view name);

// Argon2id at 64 KiB and one pass: enough to exercise the derivation.
KdfParams cheap_kdf();

// Seals `text` under `password` (cheap costs, a fresh wallet id and salt),
// writes the key file to `mount` and saves vault.json in the data folder.
// When `text` is a valid phrase the vault lists its account 0 as
// "Account 1"; otherwise no account. Fails the test on any error.
VaultFile save_test_vault(std::string_view text, std::string_view password, const std::string &mount);

}  // namespace brisvane
