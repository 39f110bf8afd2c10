#include "service/standard_streams.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "service/plain_end.hpp"

namespace brisvane {

void open_standard_streams(ProgramName program) noexcept {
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
        end_with_line(1, {program_name_text(program), ": cannot open /dev/null as standard ", names[fd], ": ",
                          std::strerror(error)});
    }
}

}  // namespace brisvane
