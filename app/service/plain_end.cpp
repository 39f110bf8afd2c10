/*
 * Ends a program with one line on standard error. program_name_text gives the name the line starts
 * with. end_with_line gathers up to eight non-empty parts plus a line feed into a stack array of
 * iovecs and writes them with writev, resuming after interruptions and short writes, then calls
 * _exit.
 */
#include "service/plain_end.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>

#include <sys/uio.h>
#include <unistd.h>

namespace brisvane {

namespace {

constexpr size_t kMostParts = 8;

}  // namespace

std::string_view program_name_text(ProgramName program) noexcept {
    switch (program) {
    case ProgramName::driver: return "brisvane-driver";
    case ProgramName::window: return "brisvane";
    }
    return "brisvane";
}

void end_with_line(int code, std::initializer_list<std::string_view> parts) noexcept {
    static constinit std::atomic<bool> ending = false;
    // The first caller sets the flag and goes on, and any later caller sleeps in pause until the
    // process ends, so two lines never interleave.
    if (ending.exchange(true))
        for (;;) ::pause();

    static constexpr char kLineFeed = '\n';
    iovec pieces[kMostParts + 1];
    size_t count = 0;
    for (std::string_view part : parts) {
        // Parts after the eighth are dropped, which keeps the ninth slot free for the line feed.
        if (count == kMostParts) break;
        if (part.empty()) continue;
        // writev only reads the bytes.
        pieces[count++] = {const_cast<char *>(part.data()), part.size()};
    }
    pieces[count++] = {const_cast<char *>(&kLineFeed), 1};

    for (iovec *next = pieces; count > 0;) {
        const ssize_t written = ::writev(STDERR_FILENO, next, static_cast<int>(count));
        if (written < 0 && errno == EINTR) continue;
        // An error or a zero-byte write gives up on the line, so the process still ends.
        if (written <= 0) break;
        // Past what went out: whole pieces, then part of one.
        auto left = static_cast<size_t>(written);
        while (count > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char *>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    ::_exit(code);
}

}  // namespace brisvane
