// The Brisvane desktop program.
#include <cstdio>

#include "base/libraries.hpp"
#include "service/fatal_end.hpp"
#include "service/immediate_binding.hpp"
#include "service/service.hpp"
#include "service/standard_streams.hpp"
#include "shell.hpp"

int main(int argc, char **argv) {
    brisvane::open_standard_streams("brisvane");
    brisvane::end_plainly_on_fatal_faults(brisvane::ProgramName::window);
    brisvane::bind_library_symbols_now(argv);
    brisvane::set_up_libraries_or_exit();
    brisvane::load_startup_env();
    auto ran = brisvane::run_shell(argc, argv);
    if (!ran) {
        std::fprintf(stderr, "running the application failed: %s\n", ran.error().render().c_str());
        return 1;
    }
    return 0;
}
