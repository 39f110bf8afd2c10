// Opening the vault with the password and the paired stick's secret, and
// keeping the seed as the unlocked session.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "service/state.hpp"
#include "service/status.hpp"

namespace brisvane {

// The body of unlock. In order: loads the vault, finds the paired stick
// (before any key derivation, so a missing stick is reported at once),
// derives the vault key, opens the phrase, derives the seed, checks that the
// seed gives the first stored account's EVM address, and only then replaces
// the session (the old seed is wiped). A failure leaves the shared state as
// it was. The result is the status afterwards. The vault key, the stick
// secret, the phrase and every copy of the seed outside the session are
// wiped on every path; the password is the caller's to wipe.
[[nodiscard]] Result<WalletStatus> unlock_blocking(Inner &inner, std::string_view password);

}  // namespace brisvane
