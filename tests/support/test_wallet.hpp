// A wallet laid out on disk for tests, without the commands that normally
// make one: a vault record in a data folder and key files on a folder that
// stands in for the stick. The vault's sealed fields are placeholders, so
// nothing here can be unlocked; what is tested is presence and status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vault/vault_file.hpp"

namespace brisvane {

inline constexpr std::string_view test_wallet_id = "5b0e8f2a9c1d4e7f8a3b6c9d0e1f2a3b";
inline constexpr std::string_view other_wallet_id = "c4d5e6f708192a3b4c5d6e7f80918273";

// Two accounts, index 0 and 1, with fixed names and addresses.
std::vector<AccountMeta> test_accounts();

// A vault record for the wallet id with the given accounts; one that an
// import accepts when the wallet's key file is on the stick.
VaultFile test_vault(std::string_view wallet_id, std::vector<AccountMeta> accounts = test_accounts());

// Writes <home>/vault.json. Fails the test on error.
void write_test_vault(const std::string &home, const VaultFile &vault);

// Writes the wallet's key file on the folder, its secret filled with one byte.
// Fails the test on error.
void write_test_key(const std::string &mount, std::string_view wallet_id, uint8_t fill = 0x5A);

}  // namespace brisvane
