// The benchmarks' main: the libraries are set up as the programs set them up
// at start, before any benchmark runs.
#include <benchmark/benchmark.h>

#include "service/start_up.hpp"

int main(int argc, char **argv) {
    brisvane::set_up_libraries_or_exit(brisvane::ProgramName::driver);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
