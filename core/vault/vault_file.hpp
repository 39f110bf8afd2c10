// The vault record, vault.json, and the lookup of an account by index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "keys/account.hpp"

namespace brisvane {

// The vault format version this system writes and imports, and what every
// vault of that version holds.
inline constexpr uint32_t kVaultVersion = 1;
// The key derivation named in kdf.alg.
inline constexpr std::string_view kVaultKdf = "argon2id";
// The wallet id: random bytes, stored as hex.
inline constexpr size_t kWalletIdSize = 16;
inline constexpr size_t kWalletIdHexLength = 2 * kWalletIdSize;
// The nonce the phrase is sealed under, stored as hex.
inline constexpr size_t kNonceSize = 24;
inline constexpr size_t kNonceHexLength = 2 * kNonceSize;

struct KdfParams {
    std::string alg;
    uint32_t m_kib = 0;
    uint32_t t = 0;
    uint32_t p = 0;
    std::string salt;
    bool operator==(const KdfParams &) const = default;
};

struct VaultFile {
    uint32_t version = 0;
    std::string wallet_id;
    KdfParams kdf;
    std::string nonce;
    std::string ciphertext;
    std::vector<AccountMeta> accounts;
    uint64_t created_at = 0;
    bool operator==(const VaultFile &) const = default;
};

// Reads a vault record by the strict reading rules; the error is the
// reader's message (kind of fault, line and column).
[[nodiscard]] Result<VaultFile> parse_vault(std::string_view json);
// The pretty file layout: two-space indent, no final line feed.
std::string vault_to_json(const VaultFile &vault);

// Loads vault.json from the data folder. No value is checked.
[[nodiscard]] Result<VaultFile> load_vault();
// Writes vault.json through write_atomic; errors are the bare I/O error.
[[nodiscard]] Result<> save_vault(const VaultFile &vault);

// The writer lock of vault.json (lock_file_writers, files.hpp). Whoever
// replaces the vault holds it from the load (or the look whether there is
// one) through the save: wallet creation, import, add and rename account.
[[nodiscard]] std::unique_lock<std::mutex> lock_vault_writers();

// The first account whose index matches, or "no account with index N".
[[nodiscard]] Result<const AccountMeta *> account_by_index(const std::vector<AccountMeta> &accounts, uint32_t index);

}  // namespace brisvane
