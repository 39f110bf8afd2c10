#include "service/fatal_end.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include <cxxabi.h>
#include <unistd.h>

namespace brisvane {

namespace {

constexpr std::string_view program_text(ProgramName program) {
    switch (program) {
    case ProgramName::driver: return "brisvane-driver";
    case ProgramName::window: return "brisvane";
    }
    return "brisvane";
}

// Writes "<program>: <what>\n" to standard error from a buffer on the stack,
// then ends the process. Only the first thread to come here writes: another
// that meets a fault meanwhile waits for the end.
[[noreturn]] void end_with_line(ProgramName program, std::string_view what) noexcept {
    static std::atomic<bool> ending = false;
    if (ending.exchange(true))
        for (;;) ::pause();
    char line[128];
    const std::string_view name = program_text(program);
    size_t length = 0;
    for (std::string_view part : {name, std::string_view(": "), what, std::string_view("\n")}) {
        std::memcpy(line + length, part.data(), part.size());
        length += part.size();
    }
    for (const char *at = line; length > 0;) {
        const ssize_t n = ::write(STDERR_FILENO, at, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += n;
        length -= static_cast<size_t>(n);
    }
    ::_exit(kFatalExitCode);
}

// Whether the exception being handled, if any, is a want of memory. Thrown
// again and caught here, as nothing else tells a derived class: that takes
// no allocation (the object is the one already thrown).
bool out_of_memory_now() noexcept {
    if (abi::__cxa_current_exception_type() == nullptr) return false;
    try {
        throw;
    } catch (const std::bad_alloc &) {
        return true;
    } catch (...) {
        return false;
    }
}

template <ProgramName program> [[noreturn]] void on_terminate() noexcept {
    end_with_line(program, out_of_memory_now() ? "out of memory" : "internal fault");
}

}  // namespace

void end_plainly_on_fatal_faults(ProgramName program) noexcept {
    switch (program) {
    case ProgramName::driver: std::set_terminate(on_terminate<ProgramName::driver>); return;
    case ProgramName::window: std::set_terminate(on_terminate<ProgramName::window>); return;
    }
}

void end_out_of_memory(ProgramName program) noexcept { end_with_line(program, "out of memory"); }

}  // namespace brisvane
