// Loaded into a test program with LD_PRELOAD, makes it see a file system
// that lacks what BRISVANE_TEST_REFUSE lists (comma-separated):
//   tmpfile    open/openat with O_TMPFILE fails with EOPNOTSUPP (FAT, exFAT, NFS)
//   link       link and linkat fail with EPERM (no hard links: FAT, exFAT)
//   noreplace  renameat2 with RENAME_NOREPLACE fails with EINVAL (no such rename)
//   sync-copy  fsync of a file whose name ends in ".json" fails with EIO (a
//              copy written under its own name that cannot be synced)
// Every refusal appends the word and a line feed to the file named by
// BRISVANE_TEST_REFUSE_LOG, when set, so that a test sees the way was tried;
// a link or a rename without replacing that goes through appends "linked"
// or "renamed", so that it sees which way was taken.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool refused(std::string_view what) {
    const char *list = std::getenv("BRISVANE_TEST_REFUSE");
    if (list == nullptr) return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (rest.substr(0, comma) == what) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

// Appends the word to the log, when there is one; errno is kept.
void log_word(std::string_view what) {
    const int saved = errno;
    if (const char *log = std::getenv("BRISVANE_TEST_REFUSE_LOG")) {
        // Straight to the kernel: the open below must not come back here.
        const long fd = ::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd >= 0) {
            char line[32];
            const size_t n = std::min(what.size(), sizeof line - 1);
            std::memcpy(line, what.data(), n);
            line[n] = '\n';
            (void)!::write(static_cast<int>(fd), line, n + 1);
            ::close(static_cast<int>(fd));
        }
    }
    errno = saved;
}

// Refuses with `code` when `what` is listed, and logs it: -1, or 0 to go on.
int refuse(std::string_view what, int code) {
    if (!refused(what)) return 0;
    log_word(what);
    errno = code;
    return -1;
}

// Logs `done` when the real call went through; gives its result back.
int taken(int result, std::string_view done) {
    if (result == 0) log_word(done);
    return result;
}

bool is_tmpfile(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

template <class F> F next(const char *name) { return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name)); }

mode_t mode_of(int flags, va_list args) { return is_tmpfile(flags) || (flags & O_CREAT) ? va_arg(args, mode_t) : 0; }

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    if (is_tmpfile(flags) && refuse("tmpfile", EOPNOTSUPP) != 0) return -1;
    static auto real = next<int (*)(const char *, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    if (is_tmpfile(flags) && refuse("tmpfile", EOPNOTSUPP) != 0) return -1;
    static auto real = next<int (*)(const char *, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    if (is_tmpfile(flags) && refuse("tmpfile", EOPNOTSUPP) != 0) return -1;
    static auto real = next<int (*)(int, const char *, int, ...)>("openat");
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    if (is_tmpfile(flags) && refuse("tmpfile", EOPNOTSUPP) != 0) return -1;
    static auto real = next<int (*)(int, const char *, int, ...)>("openat64");
    return real(dir, path, flags, mode);
}

int link(const char *from, const char *to) {
    if (refuse("link", EPERM) != 0) return -1;
    static auto real = next<int (*)(const char *, const char *)>("link");
    return taken(real(from, to), "linked");
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    if (refuse("link", EPERM) != 0) return -1;
    static auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    return taken(real(from_dir, from, to_dir, to, flags), "linked");
}

int fsync(int fd) {
    char link[64], name[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, name, sizeof name);
    if (n > 5 && std::string_view(name, static_cast<size_t>(n)).ends_with(".json") && refuse("sync-copy", EIO) != 0)
        return -1;
    static auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) {
    if ((flags & RENAME_NOREPLACE) != 0 && refuse("noreplace", EINVAL) != 0) return -1;
    static auto real = next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    const int result = real(from_dir, from, to_dir, to, flags);
    return (flags & RENAME_NOREPLACE) != 0 ? taken(result, "renamed") : result;
}

}  // extern "C"
