// The unit and end-to-end tests' main: the libraries are set up as the
// programs set them up at start, before any test runs.
#include <gtest/gtest.h>

#include "service/start_up.hpp"

int main(int argc, char **argv) {
    brisvane::set_up_libraries_or_exit(brisvane::ProgramName::driver);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
