#include "service/fatal_end.hpp"

#include <exception>
#include <new>

#include <cxxabi.h>

namespace brisvane {

namespace {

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
    end_with_line(kFatalExitCode,
                  {program_name_text(program), ": ", out_of_memory_now() ? "out of memory" : "internal fault"});
}

}  // namespace

void end_plainly_on_fatal_faults(ProgramName program) noexcept {
    switch (program) {
    case ProgramName::driver: std::set_terminate(on_terminate<ProgramName::driver>); return;
    case ProgramName::window: std::set_terminate(on_terminate<ProgramName::window>); return;
    }
}

void end_out_of_memory(ProgramName program) noexcept {
    end_with_line(kFatalExitCode, {program_name_text(program), ": out of memory"});
}

}  // namespace brisvane
