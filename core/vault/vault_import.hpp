// Making the vault.json text of another computer this computer's vault.
//
// Nothing is decrypted and no password is asked for: the text must read as a
// vault by the strict reader, its values must be plausible, and the stick
// that holds this wallet's key file must be plugged in. Only then is the
// record written, in this system's own layout.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "vault/vault_file.hpp"

namespace brisvane {

inline constexpr std::string_view kVaultAlreadyExists = "a wallet already exists on this computer";
inline constexpr std::string_view kNotAWalletFile = "That file isn't a Brisvane wallet file.";
inline constexpr std::string_view kStickNotPlugged =
    "No plugged-in stick holds the key for this wallet. Plug in the stick you paired with it.";

// Whether a mounted volume now holds the key file of a wallet id: the volume
// layer's key_present, passed in by the caller.
using KeyPresence = std::function<bool(std::string_view wallet_id)>;

// Refuses, in this order: a vault already present (before the text is looked
// at), a text that does not read as a vault or fails a value check (one
// message for both, the reader's own is dropped), and a wallet whose key file
// `key_present` does not find. Every refusal writes nothing. The save is made
// under the vault's writer lock, and a vault that another writer saved
// meanwhile is refused like one that was there first. A failed save is the
// bare I/O error. Gives the record as stored.
[[nodiscard]] Result<VaultFile> import_vault_text(std::string_view json, const KeyPresence &key_present);

}  // namespace brisvane
