// brisvane-driver: the service on standard input and output, without a window.
#include <cstdlib>

#include "base/libraries.hpp"
#include "driver/driver.hpp"
#include "service/fatal_end.hpp"
#include "service/immediate_binding.hpp"
#include "service/standard_streams.hpp"

int main(int, char **argv) {
    brisvane::open_standard_streams("brisvane-driver");
    brisvane::end_plainly_on_fatal_faults(brisvane::ProgramName::driver);
    brisvane::bind_library_symbols_now(argv);
    brisvane::set_up_libraries_or_exit();
    int status = brisvane::run_driver();
    // The stick watch is never stopped; leave without running static
    // destructors underneath it.
    std::_Exit(status);
}
