#include "vault/vault_import.hpp"

#include <algorithm>
#include <string>

#include "base/files.hpp"
#include "base/hex.hpp"

namespace brisvane {

namespace {

constexpr size_t kMaxCiphertextLength = 4096;
constexpr uint32_t kMinMemoryKib = 8192;     // 8 MiB
constexpr uint32_t kMaxMemoryKib = 1048576;  // 1 GiB
constexpr uint32_t kMinPasses = 1, kMaxPasses = 10;
constexpr uint32_t kMinLanes = 1, kMaxLanes = 4;

bool is_hex_of_length(std::string_view text, size_t length) {
    return text.size() == length && std::ranges::all_of(text, is_hex_digit);
}

bool in_range(uint32_t value, uint32_t low, uint32_t high) { return value >= low && value <= high; }

// The values a vault of this system can hold. The wallet id is checked here,
// before anything builds a key-file path from it.
bool plausible(const VaultFile &vault) {
    return vault.version == kVaultVersion && is_hex_of_length(vault.wallet_id, kWalletIdHexLength) &&
           vault.kdf.alg == kVaultKdf && in_range(vault.kdf.m_kib, kMinMemoryKib, kMaxMemoryKib) &&
           in_range(vault.kdf.t, kMinPasses, kMaxPasses) && in_range(vault.kdf.p, kMinLanes, kMaxLanes) &&
           is_hex_of_length(vault.nonce, kNonceHexLength) && vault.ciphertext.size() <= kMaxCiphertextLength &&
           !vault.accounts.empty();
}

}  // namespace

Result<VaultFile> import_vault_text(std::string_view json, const KeyPresence &key_present) {
    if (vault_exists()) return fail(std::string(kVaultAlreadyExists));

    auto vault = parse_vault(json);
    if (!vault || !plausible(*vault)) return fail(std::string(kNotAWalletFile));

    if (!key_present(vault->wallet_id)) return fail(std::string(kStickNotPlugged));

    // Looked at again under the vault's writer lock: a vault that another
    // writer saved meanwhile is never replaced by an import.
    auto writers = lock_vault_writers();
    if (vault_exists()) return fail(std::string(kVaultAlreadyExists));
    if (auto saved = save_vault(*vault); !saved) return pass(saved);
    return std::move(*vault);
}

}  // namespace brisvane
