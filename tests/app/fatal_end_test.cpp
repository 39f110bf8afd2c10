// The programs' plain ending when going on cannot be made sound: one line on
// standard error and exit code 70, never "terminate called" and an abort.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "service/fatal_end.hpp"

namespace brisvane {
namespace {

// A fault that a destructor cannot report: memory running out while a value
// is released, or another.
template <class Fault> struct ThrowsWhenReleased {
    ~ThrowsWhenReleased() noexcept(false) { throw Fault(); }
};

struct OtherFault : std::runtime_error {
    OtherFault() : std::runtime_error("a fault of another kind") {}
};

void run_out_in_a_destructor() noexcept { ThrowsWhenReleased<std::bad_alloc> value; }

void fail_otherwise_in_a_destructor() noexcept { ThrowsWhenReleased<OtherFault> value; }

struct Ending {
    const char *name;
    ProgramName program;
    void (*fault)();
    const char *line;  // the whole of standard error, as a pattern
};

const Ending kEndings[] = {
    {"driver_out_of_memory", ProgramName::driver, run_out_in_a_destructor, "^brisvane-driver: out of memory\n$"},
    {"window_out_of_memory", ProgramName::window, run_out_in_a_destructor, "^brisvane: out of memory\n$"},
    {"driver_other_fault", ProgramName::driver, fail_otherwise_in_a_destructor, "^brisvane-driver: internal fault\n$"},
    {"window_terminate_without_exception", ProgramName::window, [] { std::terminate(); },
     "^brisvane: internal fault\n$"},
    {"driver_told_to_end", ProgramName::driver, [] { end_out_of_memory(ProgramName::driver); },
     "^brisvane-driver: out of memory\n$"},
};

TEST(FatalEnd, EachFaultEndsWithItsOneLineAndCode70) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Ending &ending : kEndings) {
        EXPECT_EXIT(
            {
                end_plainly_on_fatal_faults(ending.program);
                ending.fault();
            },
            testing::ExitedWithCode(kFatalExitCode), ending.line)
            << ending.name;
    }
}

}  // namespace
}  // namespace brisvane
