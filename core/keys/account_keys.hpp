// Account keys and addresses.
//
// Account index i of a seed has two keys: a secp256k1 key for every EVM
// network, by BIP-32 at m/44'/60'/0'/0/i, and an Ed25519 key for Solana, by
// SLIP-10 at m/44'/501'/i'/0'. Keys are derived afresh on each use and
// nothing is cached; whoever holds a key drops it, which wipes its secret.
#pragma once

#include <secp256k1.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/libraries.hpp"
#include "base/secret.hpp"
#include "keys/account.hpp"
#include "keys/phrase.hpp"

namespace brisvane {

using EvmAddress = std::array<uint8_t, 20>;
using SolanaPubkey = std::array<uint8_t, 32>;

struct EvmSigningKey {
    SecretArray<32> secret;  // big-endian scalar, non-zero and below the group order
    secp256k1_pubkey public_key;
};

struct SolanaKeypair {
    SecretArray<32> secret;   // the Ed25519 secret key (RFC 8032 seed)
    SolanaPubkey public_key;  // the compressed Edwards point
};

// The EVM key of an account. Errors: "bad path: invalid child number" for
// an index of 2^31 or more, "derive: cryptographic error" for a derived
// secret that is zero or not below the group order, "derive: HMAC-SHA512
// failed: <reason>" when the hash cannot be taken (out of memory).
[[nodiscard]] Result<EvmSigningKey> evm_signing_key(const Seed &seed, uint32_t index);

// The Solana key pair of an account. The index is used with its top bit
// set, so index + 2^31 gives the same pair as index. Errors: "derive: "
// followed by the hash's or the key's failure.
[[nodiscard]] Result<SolanaKeypair> solana_keypair(const Seed &seed, uint32_t index);

// The last 20 bytes of Keccak-256 of the uncompressed public point (X and Y).
// Error: "cryptographic error" when the point cannot be written out.
[[nodiscard]] Result<EvmAddress> evm_address_from_key(const EvmSigningKey &key);

// "0x" and 40 hex digits in EIP-55 mixed case.
std::string eip55_address(const EvmAddress &address);

// A typed EVM address, with or without "0x", white space around it ignored.
// A text of both cases must carry a correct EIP-55 checksum. Errors, checked
// in this order: "EVM address must be 40 hex characters", "EVM address is
// not valid hex", "EVM address checksum mismatch (possible typo)".
[[nodiscard]] Result<EvmAddress> parse_evm_address(std::string_view text);

// A typed Solana address, white space around it ignored. Errors: "Solana
// address is not valid base58", then "Solana address must be 32 bytes". The
// key is not checked to be a curve point.
[[nodiscard]] Result<SolanaPubkey> parse_solana_address(std::string_view text);

// The stored record of account `index`: the name as given and both address
// texts. Errors are those of evm_signing_key and solana_keypair.
[[nodiscard]] Result<AccountMeta> make_account(const Seed &seed, uint32_t index, std::string_view name);

// secp256k1_ctx() (base/libraries.hpp) is the context for the libsecp256k1
// calls that need one (key creation, signing).

// The derivations below are the building blocks of the two keys, kept
// callable so that they can be checked against the standards' vectors.

inline constexpr uint32_t kHardened = 0x80000000u;

struct ExtendedKey {
    SecretArray<32> key;
    SecretArray<32> chain_code;
};

// A BIP-32 path text: "m", then levels separated by "/", each a decimal
// number below 2^31 with a trailing "'" for a hardened level. The error is
// "invalid child number" for any level that is not such a number, and
// "invalid path" when the text does not start with the "m" level.
[[nodiscard]] Result<std::vector<uint32_t>> parse_bip32_path(std::string_view text);

// BIP-32 private derivation over secp256k1 from a seed of any length. The
// error is "cryptographic error" when the master key, a left half or a
// child secret is zero or not below the group order; there is no retry. A
// hash that cannot be taken gives the hash's error.
[[nodiscard]] Result<ExtendedKey> bip32_derive(std::span<const uint8_t> seed, std::span<const uint32_t> path);

// SLIP-10 derivation for Ed25519. Every level is taken as hardened. Error:
// "HMAC-SHA512 failed: <reason>" when the hash cannot be taken.
[[nodiscard]] Result<ExtendedKey> slip10_ed25519_derive(std::span<const uint8_t> seed, std::span<const uint32_t> path);

// The public half of an Ed25519 secret key (RFC 8032). Error:
// "cryptographic error" should the library refuse.
[[nodiscard]] Result<SolanaPubkey> ed25519_public_key(const SecretArray<32> &secret);

}  // namespace brisvane
