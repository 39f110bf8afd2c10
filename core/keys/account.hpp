// The stored record of one account: its index, the name the user gave it and
// the text forms of its two addresses, as the vault keeps them and the page
// shows them.
#pragma once

#include <cstdint>
#include <string>

namespace brisvane {

struct AccountMeta {
    uint32_t index = 0;
    std::string name;
    std::string evm;  // "0x" and 40 hex digits in EIP-55 mixed case
    std::string sol;  // base58 of the Ed25519 public key
    bool operator==(const AccountMeta &) const = default;
};

}  // namespace brisvane
