#include "service/standard_streams.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace brisvane {

void open_standard_streams(std::string_view program) noexcept {
    constexpr const char *names[] = {"input", "output", "error"};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Not closed on exec: the programs started from here get it too.
        int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        // The lowest free descriptor is this one, as those below are open.
        if (opened >= 0 && opened != fd) {
            const int moved = ::dup2(opened, fd);
            const int error = errno;
            ::close(opened);
            opened = moved;
            errno = error;
        }
        if (opened == fd) continue;
        const int error = errno;
        std::fprintf(stderr, "%.*s: cannot open /dev/null as standard %s: %s\n", static_cast<int>(program.size()),
                     program.data(), names[fd], std::strerror(error));
        std::_Exit(1);
    }
}

}  // namespace brisvane
