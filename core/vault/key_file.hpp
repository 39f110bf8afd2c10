// The stick's key file: <mount>/.brisvane/<wallet id>.json holding the
// 32-byte stick secret as hex.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/secret.hpp"

namespace brisvane {

inline constexpr size_t kStickSecretSize = 32;
using StickSecret = SecretArray<kStickSecretSize>;

std::string key_file_path(std::string_view mount, std::string_view wallet_id);

// Writes the key file in place, fully synced, then reads it back while still
// open and compares.
[[nodiscard]] Result<> write_key_file(const std::string &mount, std::string_view wallet_id, const StickSecret &secret);

// The secret, only when the file exists, parses, names this wallet id and
// holds exactly 32 bytes of hex. Every fault gives none.
[[nodiscard]] std::optional<StickSecret> read_key_file(const std::string &mount, std::string_view wallet_id);

}  // namespace brisvane
