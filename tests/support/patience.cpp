#include "patience.hpp"

#include <cerrno>
#include <charconv>
#include <string>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brisvane {

pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

namespace {

// The number of the system call the thread whose /proc folder is `task` is
// in; -1 when it runs, sleeps outside a call, or cannot be looked at.
long system_call_of(const std::string &task) {
    // The number of the system call the thread is in and its arguments;
    // "running" when it runs, "-1 ..." when it sleeps outside a call.
    const int fd = ::open((task + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[256];
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof text);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return -1;
    long number = -1;
    const auto [end, fault] = std::from_chars(text, text + n, number);
    return fault == std::errc() && end != text + n && *end == ' ' ? number : -1;
}

}  // namespace

bool sleeps_in_futex_wait(pid_t tid) {
    return system_call_of("/proc/self/task/" + std::to_string(tid)) == SYS_futex;
}

bool main_thread_sleeps_in_poll(pid_t pid) {
    const long number = system_call_of("/proc/" + std::to_string(pid));
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
}

}  // namespace brisvane
