// What unlock costs beyond its key derivation: the whole unlock of a vault
// made with the costs every new vault gets (64 MiB, three passes, one lane),
// beside derive_kek alone on the same vault. The difference is the vault
// load, the volume scan, the key-file read, the decryption, the seed, the
// first-account check and the status; the unlock of a vault with the least
// derivation costs (8 KiB, one pass) shows that part on its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "commands/wallet.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "vault/key_file.hpp"
#include "vault/vault_key.hpp"

#include "recovery_phrases.hpp"
#include "temp_dir.hpp"

namespace brisvane {
namespace {

const std::string kPhrase = abandon_about().phrase;
constexpr std::string_view kPassword = "correct horse battery staple";

void check(const Result<> &result) {
    if (!result) throw std::runtime_error(result.error().render());
}

// A data folder and a stick folder with one vault paired to it, made once
// and removed at exit.
struct BenchWallet {
    TempDir home;
    TempDir stick;
    VaultFile vault;
    StickSecret secret = random_bytes<kStickSecretSize>();

    BenchWallet(uint32_t m_kib, uint32_t passes) {
        use();
        vault.version = 1;
        vault.wallet_id = hex_encode(random_bytes<16>().span());
        vault.kdf = {"argon2id", m_kib, passes, kNewVaultLanes, hex_encode(random_bytes<16>().span())};
        auto key = derive_kek(kPassword, vault.kdf, secret, vault.wallet_id);
        if (!key) throw std::runtime_error(key.error().render());
        const auto nonce = random_bytes<kNonceSize>();
        auto sealed = seal_phrase(*key, nonce.span(), vault.wallet_id, kPhrase);
        if (!sealed) throw std::runtime_error(sealed.error().render());
        vault.nonce = hex_encode(nonce.span());
        vault.ciphertext = hex_encode(*sealed);
        auto seed = phrase_to_seed(kPhrase);
        if (!seed) throw std::runtime_error(seed.error().render());
        auto first = make_account(*seed, 0, "Account 1");
        if (!first) throw std::runtime_error(first.error().render());
        vault.accounts.push_back(*first);
        vault.created_at = unix_now_secs();
        check(write_key_file(stick.path(), vault.wallet_id, secret));
        check(save_vault(vault));
    }
    // Points the data folder and the offered stick at this wallet's folders.
    void use() const {
        ::setenv("BRISVANE_HOME", home.path().c_str(), 1);
        ::setenv("BRISVANE_TEST_MOUNT", stick.path().c_str(), 1);
    }
};

const BenchWallet &new_vault_wallet() {
    static const BenchWallet wallet(kNewVaultMemoryKib, kNewVaultPasses);
    return wallet;
}

const BenchWallet &least_cost_wallet() {
    static const BenchWallet wallet(8, 1);
    return wallet;
}

void BM_unlock_blocking(benchmark::State &state) {
    new_vault_wallet().use();
    Inner inner;
    for (auto _ : state) {
        auto status = unlock_blocking(inner, kPassword);
        if (!status || !status->unlocked) state.SkipWithError("unlock failed");
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_unlock_blocking)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_derive_kek_alone(benchmark::State &state) {
    const BenchWallet &wallet = new_vault_wallet();
    for (auto _ : state) {
        auto key = derive_kek(kPassword, wallet.vault.kdf, wallet.secret, wallet.vault.wallet_id);
        if (!key) state.SkipWithError(key.error().render().c_str());
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_derive_kek_alone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_unlock_blocking_least_kdf_cost(benchmark::State &state) {
    least_cost_wallet().use();
    Inner inner;
    for (auto _ : state) {
        auto status = unlock_blocking(inner, kPassword);
        if (!status || !status->unlocked) state.SkipWithError("unlock failed");
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_unlock_blocking_least_kdf_cost)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brisvane
