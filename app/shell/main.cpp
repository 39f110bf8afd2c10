// The Brisvane desktop program.
#include <cstdio>

#include "service/fatal_end.hpp"
#include "service/immediate_binding.hpp"
#include "service/service.hpp"
#include "service/standard_streams.hpp"
#include "service/start_up.hpp"
#include "shell.hpp"

int main(int argc, char **argv) {
    constexpr auto program = brisvane::ProgramName::window;
    brisvane::keep_out_of_core_dumps(program);
    brisvane::open_standard_streams(program);
    brisvane::end_plainly_on_fatal_faults(program);
    brisvane::bind_library_symbols_now(argv);
    brisvane::set_up_libraries_or_exit(program);
    brisvane::load_startup_env();
    auto ran = brisvane::run_shell(argc, argv);
    if (!ran) {
        std::fprintf(stderr, "running the application failed: %s\n", ran.error().render().c_str());
        return 1;
    }
    return 0;
}
