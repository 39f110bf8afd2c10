/*
 * Derives an account's EVM and Solana keys from a BIP-39 seed, turns them into address texts, and
 * parses typed addresses back into bytes. make_account calls evm_signing_key, which parses a fixed
 * path and runs bip32_derive, then evm_address_from_key and eip55_address. For Solana it calls
 * solana_keypair, which runs slip10_ed25519_derive and ed25519_public_key, then base58. Each step
 * returns a Result and passes any failure up with a "derive: " prefix or unchanged. Secrets and
 * intermediate hashes are held in SecretArray values, and only the library contexts are shared
 * between calls.
 */
#include "keys/account_keys.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/base58.hpp"
#include "base/hex.hpp"
#include "base/libraries.hpp"
#include "base/text.hpp"
#include "keys/keccak.hpp"

namespace brisvane {

namespace {

using Hmac512 = SecretArray<64>;

// HMAC keys of the master step: the labels differ per curve, so one seed gives unrelated master
// nodes for BIP-32 and SLIP-10.
constexpr std::string_view kBip32Label = "Bitcoin seed";
constexpr std::string_view kSlip10Ed25519Label = "ed25519 seed";

// Views the characters as bytes without copying, so the view lives only as long as the text does.
std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

struct MacCtxFree {
    void operator()(EVP_MAC_CTX *ctx) const { EVP_MAC_CTX_free(ctx); }
};

// Fails only when the library cannot allocate. The context keeps its copy of
// the key and its state in memory that it wipes when freed.
[[nodiscard]] Result<Hmac512> hmac_sha512(std::span<const uint8_t> key, std::span<const uint8_t> data) {
    Hmac512 out;
    const std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(openssl_algorithms().hmac));
    // A writable array because the parameter constructor takes a non-const pointer; a size of 0
    // makes it measure the text.
    char digest[] = "SHA512";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    size_t length = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1 || length != out.size())
        return openssl_failure("HMAC-SHA512 failed");
    return out;
}

// Left half as key, right half as chain code.
[[nodiscard]] ExtendedKey split(const Hmac512 &i) {
    ExtendedKey node;
    std::copy_n(i.bytes.begin(), 32, node.key.bytes.begin());
    std::copy_n(i.bytes.begin() + 32, 32, node.chain_code.bytes.begin());
    return node;
}

// Big-endian: 44 | kHardened (0x8000002C) is written as 80 00 00 2C.
void put_be32(uint8_t *out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

// The hashed data of a hardened level: 0x00, the parent key, the level.
[[nodiscard]] SecretArray<37> hardened_data(const ExtendedKey &parent, uint32_t level) {
    SecretArray<37> data;
    std::copy(parent.key.bytes.begin(), parent.key.bytes.end(), data.bytes.begin() + 1);
    put_be32(data.data() + 33, level);
    return data;
}

[[nodiscard]] std::optional<uint32_t> parse_level(std::string_view text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so a long run of digits stops before it can overflow, and
        // 2147483648 is rejected because the caller adds the hardened bit.
        if (value >= kHardened) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

Result<std::vector<uint32_t>> parse_bip32_path(std::string_view text) {
    const size_t slash = text.find('/');
    // substr(0, npos) is the whole text, so "m" alone passes and gives an empty path, while "M/0"
    // or "/0" fail.
    if (text.substr(0, slash) != "m") return fail("invalid path");
    std::vector<uint32_t> levels;
    if (slash == std::string_view::npos) return levels;
    text.remove_prefix(slash + 1);
    for (;;) {
        const size_t end = text.find('/');
        std::string_view level = text.substr(0, end);
        // Only a trailing apostrophe marks a hardened level. An empty level, as in "m/" or
        // "m/0//1", makes parse_level fail.
        const bool hardened = level.ends_with('\'');
        if (hardened) level.remove_suffix(1);
        const auto number = parse_level(level);
        if (!number) return fail("invalid child number");
        levels.push_back(*number | (hardened ? kHardened : 0));
        if (end == std::string_view::npos) return levels;
        text.remove_prefix(end + 1);
    }
}

Result<ExtendedKey> bip32_derive(std::span<const uint8_t> seed, std::span<const uint32_t> path) {
    const secp256k1_context *ctx = secp256k1_ctx();
    const auto master = hmac_sha512(bytes_of(kBip32Label), seed);
    if (!master) return pass(master.error());
    ExtendedKey node = split(*master);
    // A master key of zero or not below the group order is rejected outright, not retried.
    if (!secp256k1_ec_seckey_verify(ctx, node.key.data())) return fail("cryptographic error");

    for (const uint32_t level : path) {
        SecretArray<37> data;
        if (level & kHardened) {
            data = hardened_data(node, level);
        } else {
            // A normal level hashes the parent's 33-byte compressed public point, followed by the
            // level, filling the same 37 bytes a hardened level uses.
            secp256k1_pubkey point;
            size_t length = 33;
            if (!secp256k1_ec_pubkey_create(ctx, &point, node.key.data())) return fail("cryptographic error");
            if (!secp256k1_ec_pubkey_serialize(ctx, data.data(), &length, &point, SECP256K1_EC_COMPRESSED) ||
                length != 33)
                return fail("cryptographic error");
            put_be32(data.data() + 33, level);
        }
        const auto hashed = hmac_sha512(node.chain_code.bytes, data.bytes);
        if (!hashed) return pass(hashed.error());
        const Hmac512 &i = *hashed;
        // The child secret is the left half plus the parent secret, modulo
        // the group order; a left half or a sum out of range fails.
        if (!secp256k1_ec_seckey_verify(ctx, i.data())) return fail("cryptographic error");
        if (!secp256k1_ec_seckey_tweak_add(ctx, node.key.data(), i.data())) return fail("cryptographic error");
        // The right half becomes the next chain code; the key was already replaced in place by the
        // tweak.
        std::copy_n(i.bytes.begin() + 32, 32, node.chain_code.bytes.begin());
    }
    return node;
}

Result<ExtendedKey> slip10_ed25519_derive(std::span<const uint8_t> seed, std::span<const uint32_t> path) {
    const auto master = hmac_sha512(bytes_of(kSlip10Ed25519Label), seed);
    if (!master) return pass(master.error());
    ExtendedKey node = split(*master);
    for (const uint32_t level : path) {
        // The hardened bit is forced on, so levels 0 and 0x80000000 hash the same data.
        const SecretArray<37> data = hardened_data(node, level | kHardened);
        const auto child = hmac_sha512(node.chain_code.bytes, data.bytes);
        if (!child) return pass(child.error());
        // Unlike BIP-32, the left half is taken as it is with no range check.
        node = split(*child);
    }
    return node;
}

Result<SolanaPubkey> ed25519_public_key(const SecretArray<32> &secret) {
    SolanaPubkey public_key;
    // The 64-byte expanded secret the library also writes is not used, but it is held in a
    // SecretArray like the other secrets.
    SecretArray<crypto_sign_SECRETKEYBYTES> expanded;
    if (crypto_sign_seed_keypair(public_key.data(), expanded.data(), secret.data()) != 0)
        return fail("cryptographic error");
    return public_key;
}

Result<EvmSigningKey> evm_signing_key(const Seed &seed, uint32_t index) {
    // The index becomes an unhardened last level: index 3 gives "m/44'/60'/0'/0/3".
    const auto levels = parse_bip32_path("m/44'/60'/0'/0/" + std::to_string(index));
    if (!levels) return fail("bad path: " + levels.error().outer());
    auto node = bip32_derive(seed.bytes, *levels);
    if (!node) return fail("derive: " + node.error().outer());

    EvmSigningKey key;
    key.secret = node->key;
    if (!secp256k1_ec_pubkey_create(secp256k1_ctx(), &key.public_key, key.secret.data())) {
        return fail("derive: cryptographic error");
    }
    return key;
}

Result<SolanaKeypair> solana_keypair(const Seed &seed, uint32_t index) {
    // All four levels are hardened: index 5 gives m/44'/501'/5'/0'.
    const uint32_t path[] = {44 | kHardened, 501 | kHardened, index | kHardened, 0 | kHardened};
    auto node = slip10_ed25519_derive(seed.bytes, path);
    if (!node) return fail("derive: " + node.error().outer());
    SolanaKeypair pair;
    pair.secret = node->key;
    auto public_key = ed25519_public_key(pair.secret);
    if (!public_key) return fail("derive: " + public_key.error().outer());
    pair.public_key = *public_key;
    return pair;
}

Result<EvmAddress> evm_address_from_key(const EvmSigningKey &key) {
    uint8_t point[65];
    size_t length = sizeof point;
    if (!secp256k1_ec_pubkey_serialize(secp256k1_ctx(), point, &length, &key.public_key, SECP256K1_EC_UNCOMPRESSED) ||
        length != sizeof point)
        return fail("cryptographic error");
    // The leading format byte of the uncompressed form is skipped, so only X and Y are hashed.
    const Keccak256Digest digest = keccak256(std::span<const uint8_t>(point + 1, 64));
    EvmAddress address;
    // The last 20 of the 32 digest bytes, that is, bytes 12 to 31.
    std::copy(digest.end() - 20, digest.end(), address.begin());
    return address;
}

std::string eip55_address(const EvmAddress &address) {
    std::string digits = hex_encode(address);
    // The checksum hashes the hex text itself, not the 20 address bytes.
    const Keccak256Digest digest = keccak256(bytes_of(digits));
    for (size_t i = 0; i < digits.size(); ++i) {
        // Digit i is paired with nibble i of the hash: the high nibble of byte i/2 for even i, the
        // low nibble for odd i. A nibble of 8 or more upper-cases a letter, and decimal digits
        // stay as they are.
        const unsigned nibble = (i % 2 == 0) ? digest[i / 2] >> 4 : digest[i / 2] & 0x0f;
        if (nibble >= 8 && digits[i] >= 'a' && digits[i] <= 'f') digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
    }
    return "0x" + digits;
}

Result<EvmAddress> parse_evm_address(std::string_view text) {
    text = trim_white_space(text);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.size() != 40) return fail("EVM address must be 40 hex characters");
    const auto bytes = hex_decode(text);
    if (!bytes) return fail("EVM address is not valid hex");

    EvmAddress address;
    std::copy(bytes->begin(), bytes->end(), address.begin());
    // All-lower or all-upper text carries no checksum and is accepted; only mixed case is compared
    // with the EIP-55 form without its "0x".
    const bool has_upper = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'F'; });
    const bool has_lower = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'f'; });
    if (has_upper && has_lower && eip55_address(address).substr(2) != text) {
        return fail("EVM address checksum mismatch (possible typo)");
    }
    return address;
}

Result<SolanaPubkey> parse_solana_address(std::string_view text) {
    text = trim_white_space(text);
    // Checked over the whole text first, so bad characters give the base58 message even when the
    // text is also too long.
    if (text.find_first_not_of(kBase58Alphabet) != std::string_view::npos) {
        return fail("Solana address is not valid base58");
    }
    // No base58 text longer than 44 characters decodes to 32 bytes; saying so
    // early keeps a pasted wall of text from costing quadratic time.
    constexpr size_t kMaxKeyText = 44;
    std::optional<std::vector<uint8_t>> bytes;
    // Over 44 characters, bytes stays empty and gets the same size error as a wrong decoded
    // length.
    if (text.size() <= kMaxKeyText) bytes = base58_decode(text);
    if (!bytes || bytes->size() != 32) return fail("Solana address must be 32 bytes");
    SolanaPubkey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

Result<AccountMeta> make_account(const Seed &seed, uint32_t index, std::string_view name) {
    AccountMeta account;
    account.index = index;
    account.name = std::string(name);
    // The EVM key is derived first, so an EVM failure returns before any Solana work is done.
    const auto evm = evm_signing_key(seed, index);
    if (!evm) return pass(evm.error());
    const auto address = evm_address_from_key(*evm);
    if (!address) return fail("derive: " + address.error().outer());
    account.evm = eip55_address(*address);
    const auto sol = solana_keypair(seed, index);
    if (!sol) return pass(sol.error());
    account.sol = base58_encode(sol->public_key);
    return account;
}

}  // namespace brisvane
