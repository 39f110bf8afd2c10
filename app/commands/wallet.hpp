// The wallet's own commands, each with its body:
//   create_wallet  a recovery phrase and a password sealed into a new vault,
//                  paired with a stick through a new key file, saved in the
//                  data folder (blocking pool)
//   unlock         the vault opened with the password and the paired stick's
//                  secret, its seed kept as the unlocked session (blocking pool)
//   import_vault   a vault file made on another computer, taken in while its
//                  stick is plugged in (main thread)
// All three answer with the wallet status. The rows are wallet_commands()
// (commands.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "service/state.hpp"
#include "service/status.hpp"

namespace brisvane {

inline constexpr size_t kMinPasswordCharacters = 8;

// Key-derivation costs of every new vault: 64 MiB, three passes, one lane.
inline constexpr uint32_t kNewVaultMemoryKib = 65536;
inline constexpr uint32_t kNewVaultPasses = 3;
inline constexpr uint32_t kNewVaultLanes = 1;

// The body of create_wallet. In order: checks the password's length and the
// phrase, refuses to replace a vault unless `recover`, draws the wallet id,
// stick secret and salt, derives the vault key, seals the phrase, derives
// the first account, writes the key file to `mount`, then under the vault's
// writer lock backs up a vault that is there (refusing again, unless
// `recover`, one saved since the first look) and saves the new one, then
// ends any session and pending send. The
// first failure ends it and nothing done before is undone. The new wallet is
// left locked; the result is the status afterwards. Every secret made on the
// way (normal-form phrase, vault key, stick secret, seed) is wiped on every
// path; the caller's phrase and password are the caller's to wipe.
[[nodiscard]] Result<WalletStatus> create_wallet_blocking(Inner &inner, std::string_view phrase,
                                                          std::string_view password, const std::string &mount,
                                                          bool recover);

// create_wallet_blocking up to the locked new wallet, without the status:
// once it succeeds the vault is saved.
[[nodiscard]] Result<> create_wallet_saved(Inner &inner, std::string_view phrase, std::string_view password,
                                           const std::string &mount, bool recover);

// The body of unlock. In order: loads the vault, finds the paired stick
// (before any key derivation, so a missing stick is reported at once),
// derives the vault key, opens the phrase, derives the seed, checks that the
// seed gives the first stored account's EVM address, and only then replaces
// the session (the old seed is wiped). A failure leaves the shared state as
// it was. The result is the status afterwards. The vault key, the stick
// secret, the phrase and every copy of the seed outside the session are
// wiped on every path; the password is the caller's to wipe.
[[nodiscard]] Result<WalletStatus> unlock_blocking(Inner &inner, std::string_view password);

// Copies vault.json into the data folder as vault.replaced-<now_secs>.json.
// A backup of that name is never overwritten: the copy then goes to
// vault.replaced-<now_secs>-2.json, -3 and so on (write_backup_copy). The
// copy and its folder are synced. Gives
// the path written; a failure is "backing up previous vault" with the
// system's error as cause, and may leave an incomplete copy.
[[nodiscard]] Result<std::string> back_up_vault(uint64_t now_secs);

}  // namespace brisvane
