// Keccak-256 as EVM networks use it: the Keccak sponge with its original
// padding (domain byte 0x01), which differs from the standardised SHA3-256.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brisvane {

inline constexpr size_t kKeccak256Size = 32;
using Keccak256Digest = std::array<uint8_t, kKeccak256Size>;

Keccak256Digest keccak256(std::span<const uint8_t> data);

}  // namespace brisvane
