/*
 * Fills a span from getentropy in chunks of at most 256 bytes.
 */
#include "base/random.hpp"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace brisvane {

void random_bytes(std::span<uint8_t> out) {
    constexpr size_t kMaxPerCall = 256;  // getentropy refuses more
    while (!out.empty()) {
        const size_t n = std::min(out.size(), kMaxPerCall);
        if (getentropy(out.data(), n) != 0) {
            // A call interrupted by a signal is retried for the same chunk, because out has not
            // advanced.
            if (errno == EINTR) continue;
            throw RandomUnavailable();
        }
        out = out.subspan(n);
    }
}

}  // namespace brisvane
