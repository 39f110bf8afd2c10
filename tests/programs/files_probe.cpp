// Runs the data-folder functions in a process of its own, so a test can give
// it any environment, working folder or user.
//   files_probe paths          prints data_dir, vault_path and vault_exists, one per line
//   files_probe write-loop T   replaces T with payload after payload until killed;
//                              prints "started" once the first is in place
#include <cstdio>
#include <string>
#include <string_view>

#include "../support/atomic_payload.hpp"
#include "base/files.hpp"

namespace {

int print_paths() {
    std::string out = brisvane::data_dir() + "\n" + brisvane::vault_path() + "\n" +
                      (brisvane::vault_exists() ? "true" : "false") + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int write_loop(const std::string &target) {
    for (uint64_t number = 1;; ++number) {
        if (auto written = brisvane::write_atomic(target, brisvane::atomic_payload(number)); !written) {
            std::fprintf(stderr, "write %lu failed: %s\n", static_cast<unsigned long>(number),
                         written.error().render().c_str());
            return 1;
        }
        if (number == 1) {
            std::fputs("started\n", stdout);
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "paths") return print_paths();
    if (mode == "write-loop" && argc > 2) return write_loop(argv[2]);
    std::fprintf(stderr, "usage: files_probe paths | write-loop <target>\n");
    return 2;
}
