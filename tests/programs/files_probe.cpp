// Runs the data-folder functions in a process of its own, so a test can give
// it any environment, working folder or user.
//   files_probe paths          prints data_dir, vault_path and vault_exists, one per line
//   files_probe write-loop T   replaces T with payload after payload until killed;
//                              prints "started" once the first is in place
//   files_probe backup DIR STEM SECS FIRST COUNT [LIMIT]
//                              keeps COUNT backup copies of stem STEM in second SECS,
//                              of the payloads FIRST, FIRST+1, ... (small ones), printing
//                              "ok NUMBER PATH" or "err NUMBER ERRNO MESSAGE" for each;
//                              with LIMIT, no file may grow past LIMIT bytes
//   files_probe backup-loop DIR STEM
//                              keeps copies of big payloads until killed; prints
//                              "started" once the first copy is made
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/resource.h>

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

int keep_copies(const std::string &folder, const std::string &stem, uint64_t secs, uint64_t first, uint64_t count) {
    for (uint64_t number = first; number < first + count; ++number) {
        auto kept = brisvane::write_backup_copy(folder, stem, secs, brisvane::atomic_payload(number, 4096, 60000));
        if (kept)
            std::printf("ok %lu %s\n", static_cast<unsigned long>(number), kept->c_str());
        else
            std::printf("err %lu %d %s\n", static_cast<unsigned long>(number), kept.error().io_code().value(),
                        kept.error().render().c_str());
    }
    return 0;
}

int copy_loop(const std::string &folder, const std::string &stem) {
    for (uint64_t number = 1;; ++number) {
        auto kept = brisvane::write_backup_copy(folder, stem, brisvane::unix_now_secs(), brisvane::atomic_payload(number));
        if (!kept) {
            std::fprintf(stderr, "copy %lu failed: %s\n", static_cast<unsigned long>(number),
                         kept.error().render().c_str());
            return 1;
        }
        if (number == 1) {
            std::fputs("started\n", stdout);
            std::fflush(stdout);
        }
    }
}

void limit_file_size(const char *bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = std::strtoull(bytes, nullptr, 10);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

uint64_t number(const char *text) { return std::strtoull(text, nullptr, 10); }

}  // namespace

int main(int argc, char **argv) {
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "paths") return print_paths();
    if (mode == "write-loop" && argc > 2) return write_loop(argv[2]);
    if (mode == "backup" && argc > 6) {
        if (argc > 7) limit_file_size(argv[7]);
        return keep_copies(argv[2], argv[3], number(argv[4]), number(argv[5]), number(argv[6]));
    }
    if (mode == "backup-loop" && argc > 3) return copy_loop(argv[2], argv[3]);
    std::fprintf(stderr, "usage: files_probe paths | write-loop <target> | backup <dir> <stem> <secs> <first> "
                         "<count> [<limit>] | backup-loop <dir> <stem>\n");
    return 2;
}
