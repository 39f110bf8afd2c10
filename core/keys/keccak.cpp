#include "keys/keccak.hpp"

#include <nettle/sha3.h>

namespace brisvane {

namespace {

// 1600-bit state less twice the digest size.
constexpr size_t kRate = 200 - 2 * kKeccak256Size;

// State byte i is byte i % 8 of lane i / 8, lanes being little-endian.
void xor_byte(sha3_state &state, size_t i, uint8_t b) {
    state.a[i / 8] ^= static_cast<uint64_t>(b) << (8 * (i % 8));
}

uint8_t state_byte(const sha3_state &state, size_t i) {
    return static_cast<uint8_t>(state.a[i / 8] >> (8 * (i % 8)));
}

}  // namespace

Keccak256Digest keccak256(std::span<const uint8_t> data) {
    sha3_state state{};
    while (data.size() >= kRate) {
        for (size_t i = 0; i < kRate; ++i) xor_byte(state, i, data[i]);
        sha3_permute(&state);
        data = data.subspan(kRate);
    }
    for (size_t i = 0; i < data.size(); ++i) xor_byte(state, i, data[i]);
    // Original Keccak padding: 0x01 after the message, 0x80 in the last byte
    // of the block (the two meet as 0x81 when one byte is left).
    xor_byte(state, data.size(), 0x01);
    xor_byte(state, kRate - 1, 0x80);
    sha3_permute(&state);

    Keccak256Digest digest;
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = state_byte(state, i);
    return digest;
}

}  // namespace brisvane
