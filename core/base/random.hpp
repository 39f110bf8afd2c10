// Fresh random bytes from the operating system, for keys, salts, nonces,
// wallet ids and any other value that must not be guessed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "base/secret.hpp"

namespace brisvane {

// Thrown by random_bytes when the operating system's generator fails. This
// is the one deliberate abnormal end in the core: no value is made up, the
// operation cannot go on, and the command frame answers the blocking task's
// failure with its own task-failure text. Nothing else in the core throws.
struct RandomUnavailable : std::runtime_error {
    RandomUnavailable() : std::runtime_error("OS random number generator unavailable") {}
};

// Fills `out` from the operating system's generator (getentropy, at most
// 256 bytes per call). Throws RandomUnavailable when the generator fails.
void random_bytes(std::span<uint8_t> out);

// N fresh random bytes in a buffer that wipes itself; throws as above.
template <size_t N> [[nodiscard]] SecretArray<N> random_bytes() {
    SecretArray<N> out;
    random_bytes(std::span<uint8_t>(out.bytes));
    return out;
}

}  // namespace brisvane
