// The wallet's own work in a send, beside the bare library calls it is
// built on: for EVM, the EIP-1559 encoding, signature, self-check by
// recovery, raw transaction and hash; for Solana, the transfer message and
// its Ed25519 signature. Key derivation is measured in keys_bench.
#include <benchmark/benchmark.h>

#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <sodium.h>

#include <cstdlib>

#include "base/base58.hpp"
#include "evm/evm.hpp"
#include "evm/evm_tx.hpp"
#include "keys/keccak.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "solana/solana.hpp"

#include "evm_transfer.hpp"
#include "recovery_phrases.hpp"

namespace brisvane {
namespace {

const Seed &bench_seed() {
    static const Seed seed = bip39_seed(abandon_about().phrase, "").value();
    return seed;
}

EvmSigningKey bench_key() {
    auto key = evm_signing_key(bench_seed(), 0);
    if (!key) std::abort();
    return *key;
}

// The tests' transfer, moved to Ethereum with a larger nonce and fee cap.
EvmTx native_tx() {
    EvmAddress recipient;
    recipient.fill(0x6F);
    EvmTx tx = test_evm_transfer(evm_address_from_key(bench_key()).value(), recipient);
    tx.chain_id = 1;
    tx.nonce = 42;
    tx.max_fee_per_gas = 31'500'000'000;
    return tx;
}

EvmTx token_tx() {
    EvmTx tx = native_tx();
    tx.value = 0;
    tx.gas_limit = 78000;
    EvmAddress recipient;
    recipient.fill(0x6F);
    tx.to.fill(0xA0);
    tx.data = erc20_transfer_data(recipient, 1'000'000);
    return tx;
}

void sign_tx(benchmark::State &state, const EvmTx &tx) {
    const EvmSigningKey key = bench_key();
    for (auto _ : state) {
        auto signed_tx = sign_eip1559(tx, key);
        if (!signed_tx) std::abort();
        benchmark::DoNotOptimize(signed_tx);
    }
}

// Encode, sign, recover and compare, raw transaction, hash.
void BM_Eip1559SignNative(benchmark::State &state) { sign_tx(state, native_tx()); }
BENCHMARK(BM_Eip1559SignNative);

void BM_Eip1559SignToken(benchmark::State &state) { sign_tx(state, token_tx()); }
BENCHMARK(BM_Eip1559SignToken);

// The library calls alone: Keccak of the payload, the recoverable
// signature, the recovery, the compact form and Keccak of the raw bytes
// (both encoded beforehand).
void BM_Secp256k1SignRecoverKeccak(benchmark::State &state) {
    const EvmSigningKey key = bench_key();
    const EvmTx tx = native_tx();
    const auto payload = eip1559_signing_payload(tx);
    const auto raw = sign_eip1559(tx, key).value().raw;
    const secp256k1_context *ctx = secp256k1_ctx();
    for (auto _ : state) {
        const auto digest = keccak256(payload);
        secp256k1_ecdsa_recoverable_signature signature;
        secp256k1_pubkey recovered;
        uint8_t rs[64];
        int recovery_id = 0;
        if (!secp256k1_ecdsa_sign_recoverable(ctx, &signature, digest.data(), key.secret.data(), nullptr, nullptr) ||
            !secp256k1_ecdsa_recover(ctx, &recovered, &signature, digest.data()))
            std::abort();
        secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, rs, &recovery_id, &signature);
        benchmark::DoNotOptimize(rs);
        benchmark::DoNotOptimize(keccak256(raw));
    }
}
BENCHMARK(BM_Secp256k1SignRecoverKeccak);

// The encoding alone: payload, then the raw transaction's list.
void BM_Eip1559Encode(benchmark::State &state) {
    const EvmTx tx = native_tx();
    for (auto _ : state) benchmark::DoNotOptimize(eip1559_signing_payload(tx));
}
BENCHMARK(BM_Eip1559Encode);

// Message, signature and the text forms that go to the node.
void BM_SolanaSignTransfer(benchmark::State &state) {
    const SolanaKeypair pair = solana_keypair(bench_seed(), 0).value();
    SolanaPubkey to;
    to.fill(0x33);
    SolanaBlockhash hash;
    hash.fill(0x44);
    for (auto _ : state) {
        const auto transaction = sign_transfer(transfer_message(pair.public_key, to, 1'000'000, hash), pair).value();
        benchmark::DoNotOptimize(base64_encode(transaction));
        benchmark::DoNotOptimize(base58_encode(std::span(transaction).subspan(1, 64)));
    }
}
BENCHMARK(BM_SolanaSignTransfer);

// The library calls alone: the key pair from the 32-byte secret, and the
// detached signature of the 150-byte message.
void BM_Ed25519SeedKeypairAndSign(benchmark::State &state) {
    if (sodium_init() < 0) std::abort();
    const SolanaKeypair pair = solana_keypair(bench_seed(), 0).value();
    SolanaTransferMessage message{};
    message.fill(0x5A);
    for (auto _ : state) {
        uint8_t public_key[crypto_sign_PUBLICKEYBYTES], secret[crypto_sign_SECRETKEYBYTES], signature[crypto_sign_BYTES];
        crypto_sign_seed_keypair(public_key, secret, pair.secret.data());
        crypto_sign_detached(signature, nullptr, message.data(), message.size(), secret);
        benchmark::DoNotOptimize(signature);
        sodium_memzero(secret, sizeof secret);
    }
}
BENCHMARK(BM_Ed25519SeedKeypairAndSign);

void BM_Ed25519Sign(benchmark::State &state) {
    if (sodium_init() < 0) std::abort();
    const SolanaKeypair pair = solana_keypair(bench_seed(), 0).value();
    uint8_t public_key[crypto_sign_PUBLICKEYBYTES], secret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(public_key, secret, pair.secret.data());
    SolanaTransferMessage message{};
    message.fill(0x5A);
    for (auto _ : state) {
        uint8_t signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, message.data(), message.size(), secret);
        benchmark::DoNotOptimize(signature);
    }
    sodium_memzero(secret, sizeof secret);
}
BENCHMARK(BM_Ed25519Sign);

}  // namespace
}  // namespace brisvane
