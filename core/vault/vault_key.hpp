// The vault key: its derivation from the password and the stick secret, and
// the sealing of the recovery phrase under it.
//
// The key needs both halves: Argon2id stretches the password, HKDF-SHA256
// mixes the result with the 32-byte stick secret and binds it to the wallet
// id. The phrase is sealed with XChaCha20-Poly1305, the wallet id text as
// associated data. Every intermediate secret is wiped on every path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/secret.hpp"
#include "vault/key_file.hpp"
#include "vault/vault_file.hpp"

namespace brisvane {

inline constexpr size_t kVaultKeySize = 32;
inline constexpr size_t kTagSize = 16;

using VaultKey = SecretArray<kVaultKeySize>;

// HKDF context of the vault key. Part of the vault format: a vault sealed
// under one label cannot be opened under another, so it never changes.
inline constexpr std::string_view kVaultKeyLabel = "brisvane vault v1 kek";

// The vault key from the password (UTF-8 bytes as received), the vault's
// KDF parameters, the stick secret and the wallet id text. Errors, checked
// in this order: "unsupported kdf <alg>", the hex decoder's message for the
// salt, "kdf params: ..." for out-of-range m_kib, t or p, "kdf: ..." for a
// password or salt Argon2 refuses, and "kdf: not enough memory for <m> KiB"
// when the work memory cannot be had. Runs on the calling thread only.
[[nodiscard]] Result<VaultKey> derive_kek(std::string_view password, const KdfParams &kdf,
                                          const StickSecret &stick_secret, std::string_view wallet_id);

// Seals the phrase: XChaCha20-Poly1305 with the wallet id text as associated
// data. Gives the ciphertext followed by its 16-byte tag, or
// "encryption failed". The caller hex-encodes it and the nonce.
[[nodiscard]] Result<std::vector<uint8_t>> seal_phrase(const VaultKey &key, std::span<const uint8_t, kNonceSize> nonce,
                                                       std::string_view wallet_id, std::string_view phrase);

// Opens the vault's sealed phrase. The key is taken by rvalue reference and
// overwritten with zeros in place as soon as the decryption is done (on the
// failure paths too), so the caller's copy does not outlive its use. Errors:
// the hex decoder's message (nonce, then ciphertext), "corrupt vault" for a
// nonce that is not 24 bytes, "Wrong password" for a short ciphertext or a
// tag that does not verify, and "corrupt vault" with the UTF-8 decoder's
// description as cause when the plaintext is not UTF-8.
[[nodiscard]] Result<SecretString> open_phrase(VaultKey &&key, const VaultFile &vault);

// The steps below are derive_kek's building blocks, kept callable so that
// they can be checked against published vectors and measured on their own.

// Argon2id version 0x13 without secret or associated data, lanes computed on
// the calling thread. Checks nothing beyond what derive_kek documents: the
// error texts are the bare "password is too long", "salt is too short",
// "salt is too long" and "not enough memory for <m> KiB".
[[nodiscard]] Result<> argon2id(std::string_view password, std::span<const uint8_t> salt, uint32_t m_kib, uint32_t t,
                                uint32_t p, std::span<uint8_t> out);

// HKDF-SHA256, extract then expand, into `out`.
[[nodiscard]] Result<> hkdf_sha256(std::span<const uint8_t> salt, std::span<const uint8_t> ikm,
                                   std::span<const uint8_t> info, std::span<uint8_t> out);

}  // namespace brisvane
