#include "base/files.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.hpp"

namespace brisvane {

namespace {

// Names tried for the backup copies of one stem in one second.
constexpr unsigned kMaxBackupsPerSecond = 1000;

[[nodiscard]] Error last_os_error() { return Error::from_errno(errno); }

// One lock per path. Entries live for the process; there are only a handful
// of paths (the vault and the settings file of the data folder in use).
class PathLocks {
public:
    std::mutex &of(const std::string &path) {
        std::lock_guard guard(table_lock_);
        auto &slot = locks_[path];
        if (!slot) slot = std::make_unique<std::mutex>();
        return *slot;
    }

private:
    std::mutex table_lock_;
    std::map<std::string, std::unique_ptr<std::mutex>> locks_;
};

// So that two writes of one file never share its temporary file.
std::mutex &target_lock(const std::string &target) {
    static PathLocks locks;
    return locks.of(target);
}

std::string home_folder() {
    if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0')
        return found->pw_dir;
    return {};
}

// Makes the rename itself durable. Best effort: once the rename is done the
// new file is the target, so a folder that cannot be opened or synced (some
// file systems refuse) must not turn a completed write into a reported failure.
// Nothing may escape it either: the write it follows is done, and a caller
// must not report it as not done for want of memory to word a sync's error.
void sync_folder(const std::string &folder) noexcept {
    FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return;
    try {
        (void)full_sync(dir.fd);
    } catch (const std::bad_alloc &) {
    }
}

// Only a regular file is read. The open does not wait for a writer, so a
// named pipe in the file's place (on a stick, say) cannot stall the caller,
// and a link to a device cannot feed it without end.
template <class Buffer> [[nodiscard]] Result<Buffer> read_whole(const std::string &path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) return std::unexpected(last_os_error());
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return std::unexpected(last_os_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(Error::from_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error::from_errno(EINVAL));
    // Back to ordinary reads, which a file system may make wait.
    if (::fcntl(file.fd, F_SETFL, 0) != 0) return std::unexpected(last_os_error());
    Buffer out;
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size) + 1);
    char chunk[16384];
    for (;;) {
        ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto error = last_os_error();
            wipe(chunk, sizeof chunk);
            return std::unexpected(error);
        }
        if (n == 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    wipe(chunk, sizeof chunk);
    return out;
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd >= 0) ::close(fd);
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string parent_path(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string temp_path_for(std::string_view target) {
    auto slash = target.rfind('/');
    size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view name = target.substr(name_start);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..")
        return std::string(target) + ".tmp";
    return std::string(target.substr(0, name_start + dot + 1)) + "tmp";
}

std::string data_dir() {
    if (const char *home = std::getenv("BRISVANE_HOME"); home != nullptr && is_valid_utf8(home))
        return home;
    std::string home = home_folder();
    if (!home.empty()) return join_path(join_path(home, "Library/Application Support"), "brisvane");
    return join_path(".", "brisvane");
}

std::string vault_path() { return join_path(data_dir(), "vault.json"); }

bool vault_exists() { return is_regular_file(vault_path()); }

bool is_directory(const std::string &path) {
    // The system reads a path up to its first NUL byte; a path holding one
    // would name some other place, so it names no folder at all.
    if (path.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string &path) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<> create_dirs(const std::string &path) {
    if (path.empty()) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(Error::from_errno(EEXIST));
    }
    std::string parent = parent_path(path);
    if (!parent.empty() && parent != path)
        if (auto made = create_dirs(parent); !made) return made;
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(last_os_error());
    return {};
}

Result<> full_sync(int fd) {
    for (;;) {
#ifdef F_FULLFSYNC
        int rc = ::fcntl(fd, F_FULLFSYNC);
#else
        int rc = ::fsync(fd);
#endif
        if (rc == 0) return {};
        if (errno != EINTR) return std::unexpected(last_os_error());
    }
}

Result<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_os_error());
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::unique_lock<std::mutex> lock_file_writers(const std::string &path) {
    static PathLocks locks;
    return std::unique_lock(locks.of(path));
}

Result<> write_atomic(const std::string &target, std::string_view bytes) {
    std::lock_guard guard(target_lock(target));
    const std::string folder = parent_path(target);
    if (auto made = create_dirs(folder); !made) return made;

    const std::string temp = temp_path_for(target);
    {
        FileDescriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (file.fd < 0) return std::unexpected(last_os_error());
        auto written = write_all(file.fd, bytes);
        if (written) written = full_sync(file.fd);
        if (!written) {
            // A temporary file cut short helps nobody: it goes.
            (void)::unlink(temp.c_str());
            return written;
        }
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        auto error = last_os_error();
        (void)::unlink(temp.c_str());
        return std::unexpected(std::move(error));
    }
    sync_folder(folder);
    return {};
}

namespace {

// The name of a backup copy: <stem>-<secs>.json, then -2, -3 and so on.
std::string backup_path(const std::string &folder, std::string_view stem, uint64_t now_secs, unsigned attempt) {
    std::string name = std::string(stem) + "-" + std::to_string(now_secs);
    if (attempt > 1) name += "-" + std::to_string(attempt);
    return join_path(folder, name + ".json");
}

// Errors of O_TMPFILE, linkat, link and renameat2 that mean "not on this
// file system (or kernel)", not "this copy cannot be made": the next way is
// tried. EPERM is a file system without hard links, and also what some
// sandboxes answer for a system call they do not know.
bool not_supported_here(int code) { return code == EPERM || code == EOPNOTSUPP || code == EINVAL || code == ENOSYS; }

// Writes all the bytes and flushes them to the device.
[[nodiscard]] Result<> write_synced(int fd, std::string_view bytes) {
    auto written = write_all(fd, bytes);
    if (written) written = full_sync(fd);
    return written;
}

// Why a way of naming the copy gave up: a failure to report, or a file
// system that cannot do it (then nothing of it is left, and the next way
// is tried).
struct Declined {
    Error error;
    bool unsupported = false;
};
using Attempt = std::expected<std::string, Declined>;

[[nodiscard]] std::unexpected<Declined> declined(int code, bool unsupported) {
    return std::unexpected(Declined{Error::from_errno(code), unsupported});
}

// Tries the names of the second in turn: `take(path)` gives 0, errno, or
// EEXIST for a name already taken.
template <class Take>
[[nodiscard]] Attempt first_free_name(const std::string &folder, std::string_view stem, uint64_t now_secs,
                                        Take take) {
    for (unsigned attempt = 1;; ++attempt) {
        std::string path = backup_path(folder, stem, now_secs, attempt);
        const int code = take(path);
        if (code == 0) return path;
        if (code == EEXIST && attempt < kMaxBackupsPerSecond) continue;
        return declined(code, not_supported_here(code));
    }
}

// 1. A file without a name (O_TMPFILE), written whole, then linked under its
// name. Two writers share nothing but the folder, and a copy cut off by a
// crash has no name: the system reclaims it.
[[nodiscard]] Attempt copy_through_unnamed_file(const std::string &folder, std::string_view stem,
                                                  uint64_t now_secs, std::string_view bytes) {
    FileDescriptor file(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    // A kernel without O_TMPFILE takes it for a folder opened for writing.
    if (file.fd < 0) return declined(errno, not_supported_here(errno) || errno == EISDIR);
    if (auto written = write_synced(file.fd, bytes); !written)
        return std::unexpected(Declined{std::move(written.error())});
    // The open file by its /proc path, links followed: linkat with an empty
    // path would need a privilege the program does not have. Without /proc
    // (ENOENT) the next way is taken.
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
    return first_free_name(folder, stem, now_secs, [&self](const std::string &path) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        return errno == ENOENT ? EOPNOTSUPP : errno;
    });
}

// 2. A temporary file under a name of this thread's own (it alone makes
// names with its thread id in them, and it makes them one at a time),
// written whole, then renamed without replacing anything (or hard-linked
// and its temporary name removed, where rename cannot refuse to replace).
// A crash in the middle leaves that temporary file, never a cut-off copy
// under a copy's name.
[[nodiscard]] Attempt copy_through_temporary_name(const std::string &folder, std::string_view stem,
                                                    uint64_t now_secs, std::string_view bytes) {
    const std::string own = std::string(stem) + "-" + std::to_string(now_secs) + ".writing-" +
                            std::to_string(::getpid()) + "-" + std::to_string(::gettid());
    std::string temp;
    int fd = -1;
    for (unsigned attempt = 1; fd < 0; ++attempt) {
        // One left by a crashed process of the same ids is not ours: it stays.
        temp = join_path(folder, own + (attempt > 1 ? "-" + std::to_string(attempt) : "") + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == kMaxBackupsPerSecond)) return declined(errno, false);
    }
    {
        FileDescriptor file(fd);
        if (auto written = write_synced(file.fd, bytes); !written) {
            (void)::unlink(temp.c_str());
            return std::unexpected(Declined{std::move(written.error())});
        }
    }
    bool can_rename = true;
    auto named = first_free_name(folder, stem, now_secs, [&](const std::string &path) {
        if (can_rename) {
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
            if (!not_supported_here(errno)) return errno;
            can_rename = false;
        }
        if (::link(temp.c_str(), path.c_str()) != 0) return errno;
        (void)::unlink(temp.c_str());
        return 0;
    });
    // Still there unless it took the copy's name: ours, so it goes.
    if (!named) (void)::unlink(temp.c_str());
    return named;
}

// 3. Where the file system has neither hard links nor a rename that
// refuses to replace (FAT sticks and the like), the copy is written under
// its own name, made with O_EXCL. A crash in the middle leaves a copy cut
// off under that name; a failure that is seen removes it, as it is ours.
[[nodiscard]] Result<std::string> copy_under_its_name(const std::string &folder, std::string_view stem,
                                                      uint64_t now_secs, std::string_view bytes) {
    int fd = -1;
    auto named = first_free_name(folder, stem, now_secs, [&fd](const std::string &path) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd < 0 ? errno : 0;
    });
    if (!named) return std::unexpected(std::move(named.error().error));
    FileDescriptor file(fd);
    if (auto written = write_synced(file.fd, bytes); !written) {
        (void)::unlink(named->c_str());
        return pass(written);
    }
    return *named;
}

}  // namespace

Result<std::string> write_backup_copy(const std::string &folder, std::string_view stem, uint64_t now_secs,
                                      std::string_view bytes) {
    auto copied = copy_through_unnamed_file(folder, stem, now_secs, bytes);
    if (!copied && copied.error().unsupported) copied = copy_through_temporary_name(folder, stem, now_secs, bytes);
    Result<std::string> path;
    if (copied)
        path = std::move(*copied);
    else if (copied.error().unsupported)
        path = copy_under_its_name(folder, stem, now_secs, bytes);
    else
        return std::unexpected(std::move(copied.error().error));
    // The copy's name too must outlast a power cut that comes after
    // whatever replaces the original.
    if (path) sync_folder(folder);
    return path;
}

Result<std::string> read_file(const std::string &path) { return read_whole<std::string>(path); }

Result<SecretBytes> read_secret_file(const std::string &path) { return read_whole<SecretBytes>(path); }

uint64_t unix_now_secs() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

}  // namespace brisvane
