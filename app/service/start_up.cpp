#include "service/start_up.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <string>

#include <sys/resource.h>

#include "base/libraries.hpp"

namespace brisvane {

namespace {

constexpr std::string_view kSetUpFailed = ": setting up the libraries failed: ";

// OpenSSL's own set-up does not survive every allocation failing: with
// memory gone it can be left half made and then fault inside the library.
// While set-up runs (one thread, before any secret or request exists), such
// a fault ends the program as a failed set-up does, with its line.
template <ProgramName program> void end_faulted_set_up(int) {
    end_with_line(1, {program_name_text(program), kSetUpFailed, "a library faulted (memory may have run out)"});
}

class FaultsEndSetUp {
public:
    explicit FaultsEndSetUp(ProgramName program) {
        struct sigaction action {};
        switch (program) {
        case ProgramName::driver: action.sa_handler = end_faulted_set_up<ProgramName::driver>; break;
        case ProgramName::window: action.sa_handler = end_faulted_set_up<ProgramName::window>; break;
        }
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i) guarded_[i] = ::sigaction(kSignals[i], &action, &before_[i]) == 0;
    }
    ~FaultsEndSetUp() { (void)put_back(); }
    // Puts the handlers found back; false when one of them could not be (a
    // later fault would then be taken for a failed set-up).
    [[nodiscard]] bool put_back() noexcept {
        bool all = true;
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            if (!guarded_[i]) continue;
            guarded_[i] = false;
            if (::sigaction(kSignals[i], &before_[i], nullptr) != 0) all = false;
        }
        return all;
    }
    FaultsEndSetUp(const FaultsEndSetUp &) = delete;
    FaultsEndSetUp &operator=(const FaultsEndSetUp &) = delete;

private:
    static constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
    struct sigaction before_[std::size(kSignals)] {};
    bool guarded_[std::size(kSignals)] = {};
};

}  // namespace

void keep_out_of_core_dumps(ProgramName program) noexcept {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) == 0) return;
    const int error = errno;
    end_with_line(1, {program_name_text(program), ": cannot turn core dumps off: ", std::strerror(error)});
}

void set_up_libraries_or_exit(ProgramName program) noexcept {
    const std::string_view name = program_name_text(program);
    try {
        FaultsEndSetUp guard(program);
        auto set = set_up_libraries();
        const bool put_back = guard.put_back();
        if (set && put_back) return;
        if (set) end_with_line(1, {name, kSetUpFailed, "putting the fault handlers back failed"});
        const std::string why = set.error().render();
        end_with_line(1, {name, kSetUpFailed, why});
    } catch (const std::bad_alloc &) {
        end_with_line(1, {name, kSetUpFailed, "out of memory"});
    } catch (const std::exception &e) {
        end_with_line(1, {name, kSetUpFailed, e.what()});
    }
}

}  // namespace brisvane
