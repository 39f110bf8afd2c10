#include "patience.hpp"

#include <cerrno>
#include <charconv>
#include <string>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brisvane {

pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool sleeps_in_futex_wait(pid_t tid) {
    // The number of the system call the thread is in and its arguments;
    // "running" when it runs, "-1 ..." when it sleeps outside a call.
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[256];
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof text);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    long number = -1;
    const auto [end, fault] = std::from_chars(text, text + n, number);
    return fault == std::errc() && end != text + n && *end == ' ' && number == SYS_futex;
}

}  // namespace brisvane
