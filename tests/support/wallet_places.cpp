#include "wallet_places.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "base/random.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "vault/key_file.hpp"
#include "vault/vault_key.hpp"

namespace brisvane {

namespace {

void set_env(const std::string &name, const std::optional<std::string> &value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char *old = std::getenv(name_.c_str())) old_ = old;
    set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, old_); }

PullableStickPlaces::PullableStickPlaces() { std::filesystem::create_directory(stick); }

void PullableStickPlaces::pull() const { std::filesystem::rename(stick, sticks / "pulled"); }

void PullableStickPlaces::plug() const { std::filesystem::rename(sticks / "pulled", stick); }

Seed filled_seed(uint8_t fill) {
    Seed seed;
    seed.bytes.fill(fill);
    return seed;
}

AccountMeta account_of(std::string_view phrase, uint32_t index, std::string_view name) {
    auto seed = phrase_to_seed(phrase);
    EXPECT_TRUE(seed.has_value());
    if (!seed) return {};
    auto account = make_account(*seed, index, name);
    EXPECT_TRUE(account.has_value());
    return account ? *account : AccountMeta{};
}

KdfParams cheap_kdf() { return {"argon2id", 64, 1, 1, hex_encode(random_bytes<16>().span())}; }

VaultFile save_test_vault(std::string_view text, std::string_view password, const std::string &mount) {
    VaultFile vault;
    vault.version = 1;
    vault.wallet_id = hex_encode(random_bytes<16>().span());
    vault.kdf = cheap_kdf();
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

}  // namespace brisvane
