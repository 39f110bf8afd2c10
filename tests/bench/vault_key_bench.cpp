// The cost of a vault key at the parameters every new vault gets (64 MiB,
// three passes, one lane), beside the two Argon2id libraries called bare.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <string_view>

#include "vault/vault_key.hpp"

namespace {

// The value is in KiB: 65536 KiB is 64 MiB. libargon2 takes it as is, while libsodium needs bytes,
// hence the multiplication by 1024 below.
constexpr uint32_t kMemoryKib = 65536;
constexpr uint32_t kPasses = 3;
constexpr std::string_view kPassword = "correct horse battery staple";
constexpr std::string_view kWalletId = "0123456789abcdef0123456789abcdef";
// These bytes are the same as the hex salt string passed to derive_kek, so all three benchmarks
// hash with the same salt.
constexpr std::array<uint8_t, 16> kSalt = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void BM_derive_kek(benchmark::State &state) {
    // The lane count comes from the benchmark argument, which is registered as 1 and 4.
    const brisvane::KdfParams kdf{"argon2id", kMemoryKib, kPasses, static_cast<uint32_t>(state.range(0)),
                                  "000102030405060708090a0b0c0d0e0f"};
    brisvane::StickSecret stick;
    stick.bytes.fill(0x5a);
    for (auto _ : state) {
        auto key = brisvane::derive_kek(kPassword, kdf, stick, kWalletId);
        // On failure, the run is marked skipped with the rendered error, not timed as a success.
        if (!key) state.SkipWithError(key.error().render().c_str());
        benchmark::DoNotOptimize(key);
    }
}
// UseRealTime reports wall-clock time rather than the CPU time of the calling thread.
BENCHMARK(BM_derive_kek)->Arg(1)->Arg(4)->ArgName("p")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_sodium_argon2id(benchmark::State &state) {
    if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
    std::array<uint8_t, 32> out{};
    for (auto _ : state) {
        // libsodium takes no lane count, so this benchmark has no p argument. The memory is
        // converted to bytes in size_t, which is the type the call expects: 65536 × 1024 =
        // 67,108,864.
        if (crypto_pwhash(out.data(), out.size(), kPassword.data(), kPassword.size(), kSalt.data(), kPasses,
                          size_t{kMemoryKib} * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
            state.SkipWithError("crypto_pwhash failed");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_sodium_argon2id)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference library with every lane on the calling thread, as the key
// derivation runs it.
void BM_libargon2_argon2id(benchmark::State &state) {
    std::array<uint8_t, 32> out{};
    // This is a mutable copy because argon2_context holds the salt through a non-const pointer.
    std::array<uint8_t, 16> salt = kSalt;
    for (auto _ : state) {
        // The context is rebuilt each round. Zero-initialising it leaves the secret, associated
        // data, allocator callbacks and flags null or zero.
        argon2_context ctx{};
        ctx.out = out.data();
        ctx.outlen = out.size();
        // The const_cast is needed only because the pwd field is declared as non-const.
        ctx.pwd = reinterpret_cast<uint8_t *>(const_cast<char *>(kPassword.data()));
        ctx.pwdlen = kPassword.size();
        ctx.salt = salt.data();
        ctx.saltlen = salt.size();
        ctx.t_cost = kPasses;
        ctx.m_cost = kMemoryKib;
        ctx.lanes = static_cast<uint32_t>(state.range(0));
        // Because only one thread is used, p=4 splits the memory into four lanes that are still
        // computed one after another.
        ctx.threads = 1;
        ctx.version = ARGON2_VERSION_13;
        if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) state.SkipWithError("argon2_ctx failed");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_libargon2_argon2id)->Arg(1)->Arg(4)->ArgName("p")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
