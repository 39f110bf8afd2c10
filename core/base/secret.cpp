#include "base/secret.hpp"

#include <sodium.h>

namespace brisvane {

void wipe(void *p, size_t n) noexcept {
    if (p != nullptr && n != 0) sodium_memzero(p, n);
}

void wipe_string(std::string &s) noexcept {
    wipe(s.data(), s.capacity() + 1);
    s.clear();
}

}  // namespace brisvane
