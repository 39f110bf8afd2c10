// Cost of deriving an account (runs inline on the main thread for
// add_account) and of turning a typed phrase into the seed (runs on the
// blocking pool at creation and unlock).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"

namespace brisvane {
namespace {

constexpr const char *kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
    "winner thank year wave sausage worth title";

// Aborts instead of returning an error, since every benchmark here needs a seed and a failed
// phrase_to_seed would leave nothing to measure.
Seed bench_seed() {
    auto seed = phrase_to_seed(kPhrase);
    if (!seed) std::abort();
    return *seed;
}

void BM_MakeAccount(benchmark::State &state) {
    const Seed seed = bench_seed();
    uint32_t index = 0;
    for (auto _ : state) {
        // The modulo cycles the index through 0 to 999, so successive rounds derive different
        // accounts while the index stays bounded. For example, round 1001 uses index 0 again.
        auto account = make_account(seed, index++ % 1000, "Account");
        benchmark::DoNotOptimize(account);
    }
}
BENCHMARK(BM_MakeAccount);

void BM_EvmSigningKey(benchmark::State &state) {
    const Seed seed = bench_seed();
    for (auto _ : state) {
        // The same index 0 is derived every round, so this measures one fixed derivation
        // repeatedly. DoNotOptimize keeps the unused result from being removed.
        auto key = evm_signing_key(seed, 0);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_EvmSigningKey);

void BM_SolanaKeypair(benchmark::State &state) {
    const Seed seed = bench_seed();
    for (auto _ : state) {
        auto pair = solana_keypair(seed, 0);
        benchmark::DoNotOptimize(pair);
    }
}
BENCHMARK(BM_SolanaKeypair);

void BM_PhraseToSeed(benchmark::State &state) {
    for (auto _ : state) {
        auto seed = phrase_to_seed(kPhrase);
        benchmark::DoNotOptimize(seed);
    }
}
// Reported in milliseconds, unlike the other benchmarks in this file, which use the library's
// default of nanoseconds, because this step runs at a much larger scale.
BENCHMARK(BM_PhraseToSeed)->Unit(benchmark::kMillisecond);

void BM_NormalizePhrase(benchmark::State &state) {
    for (auto _ : state) {
        auto normal = normalize_phrase(kPhrase);
        benchmark::DoNotOptimize(normal);
    }
}
BENCHMARK(BM_NormalizePhrase);

void BM_NewPhrase24(benchmark::State &state) {
    for (auto _ : state) {
        // Draws a fresh 24-word phrase each round, the same length as kPhrase.
        auto phrase = new_phrase(24);
        benchmark::DoNotOptimize(phrase);
    }
}
BENCHMARK(BM_NewPhrase24);

}  // namespace
}  // namespace brisvane
