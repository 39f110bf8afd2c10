// brisvane-driver: the service on standard input and output, without a window.
#include <cstdlib>

#include "driver/driver.hpp"

int main() {
    int status = brisvane::run_driver();
    // The stick watch is never stopped; leave without running static
    // destructors underneath it.
    std::_Exit(status);
}
