#include "service/immediate_binding.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace brisvane {

namespace {

constexpr const char *kBindNow = "LD_BIND_NOW";

}  // namespace

void bind_library_symbols_now(char **argv) noexcept {
    // The linker binds now for any value that is not empty.
    if (const char *value = std::getenv(kBindNow); value != nullptr && *value != '\0') {
        ::unsetenv(kBindNow);
        return;
    }
    if (::setenv(kBindNow, "1", 1) == 0) {
        ::execv("/proc/self/exe", argv);
        const int error = errno;
        ::unsetenv(kBindNow);
        std::fprintf(stderr, "warning: cannot restart with every symbol bound at start (%s)\n", std::strerror(error));
    }
}

}  // namespace brisvane
