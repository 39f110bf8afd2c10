// brisvane-driver: the service on standard input and output, without a window.
#include <cstdlib>

#include "driver/driver.hpp"
#include "service/fatal_end.hpp"
#include "service/immediate_binding.hpp"
#include "service/standard_streams.hpp"
#include "service/start_up.hpp"

int main(int, char **argv) {
    constexpr auto program = brisvane::ProgramName::driver;
    brisvane::keep_out_of_core_dumps(program);
    brisvane::open_standard_streams(program);
    brisvane::end_plainly_on_fatal_faults(program);
    brisvane::bind_library_symbols_now(argv);
    brisvane::set_up_libraries_or_exit(program);
    int status = brisvane::run_driver();
    // The stick watch is never stopped; leave without running static
    // destructors underneath it.
    std::_Exit(status);
}
