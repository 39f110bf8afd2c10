#include "base/folder_lock.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/text.hpp"

namespace brisvane {

namespace {

// Errors that say writing is refused here for good: the file cannot be made
// (a folder that cannot be written, a read-only file system), or an
// existing one can be opened for reading alone.
bool writing_refused(int code) { return code == EACCES || code == EPERM || code == EROFS; }

// Errors of flock() that say this file system keeps no such lock: none at
// all, or only on a file open for writing (NFS), which a folder never is.
bool no_locks_here(int code) { return code == EOPNOTSUPP || code == ENOTSUP || code == EINVAL || code == EBADF; }

// Takes the lock without waiting; 0, or the system's error.
int lock_now(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

}  // namespace

FolderLock &FolderLock::operator=(FolderLock &&other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        folder_fd_ = std::exchange(other.folder_fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() noexcept {
    // Closing the only descriptor of an open file releases its lock.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (folder_fd_ >= 0) ::close(std::exchange(folder_fd_, -1));
}

std::expected<FolderLock, FolderLockFailure> lock_folder(const std::string &folder) {
    using Why = FolderLockFailure::Why;
    if (auto made = create_dirs(folder); !made)
        return std::unexpected(
            FolderLockFailure{Why::no_lock, std::move(made.error()).with_context("cannot create the folder")});
    const std::string path = join_path(folder, folder_lock_file);
    const auto failed = [&path](Why why, Error error) {
        return std::unexpected(
            FolderLockFailure{why, std::move(error).with_context("cannot open or lock " + display_line(path))});
    };
    // No link is followed (the lock would be taken, or the file made, where
    // it points), no terminal becomes the process's own, and opening a pipe
    // or a device does not wait.
    constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    // Read and write: a file system that takes flock() as a record lock
    // (NFS) grants an exclusive one only to a file open for writing.
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0600));
    bool read_only = false;
    if (file.fd < 0) {
        const int refused = errno;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            // No lock file, and none can be made: nobody can hold the folder.
            // Any other reason (no descriptor, memory or room left, a failing
            // disk) passes, and while it lasts whether another program holds
            // the folder cannot be told.
            return failed(writing_refused(refused) ? Why::no_lock : Why::unusable, Error::from_errno(refused));
        }
        if (S_ISLNK(st.st_mode)) return failed(Why::unusable, Error("it is a symbolic link"));
        if (!S_ISREG(st.st_mode)) return failed(Why::unusable, Error("it is not a regular file"));
        if (!writing_refused(refused)) return failed(Why::unusable, Error::from_errno(refused));
        // Another user's file, or a read-only file system: a file open for
        // reading takes the same lock.
        file.fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
        if (file.fd < 0) return failed(Why::unusable, Error::from_errno(errno));
        read_only = true;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return failed(Why::unusable, Error::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return failed(Why::unusable, Error("it is not a regular file"));
    // One lock for the open file, not for a range of it, and not shared with
    // another open of the same file in this process.
    if (const int code = lock_now(file.fd); code != 0) {
        if (code == EWOULDBLOCK || code == EAGAIN) return failed(Why::in_use, Error::from_errno(code));
        // Refused to a file open for reading alone (NFS): whether another
        // program holds it cannot be told.
        if (read_only && code == EBADF) return failed(Why::unusable, Error::from_errno(code));
        if (no_locks_here(code)) return failed(Why::no_lock, Error::from_errno(code));
        return failed(Why::unusable, Error::from_errno(code));
    }
    // Then the folder itself, which keeps its lock whatever becomes of the
    // lock file's name: removed, or another file renamed onto it, the folder
    // is still this program's. Where the folder cannot be opened for reading
    // (a folder this user may write and search but not list), or its file
    // system keeps no lock on it, the lock file's lock alone holds.
    const std::string shown_folder = folder.empty() ? std::string(".") : folder;
    const auto folder_failed = [&shown_folder](Why why, Error error) {
        return std::unexpected(FolderLockFailure{
            why, std::move(error).with_context("cannot open or lock " + display_line(shown_folder))});
    };
    FileDescriptor dir(::open(shown_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        const int code = errno;
        if (code != EACCES && code != EPERM) return folder_failed(Why::unusable, Error::from_errno(code));
    } else if (const int code = lock_now(dir.fd); code != 0) {
        if (code == EWOULDBLOCK || code == EAGAIN) return folder_failed(Why::in_use, Error::from_errno(code));
        if (!no_locks_here(code)) return folder_failed(Why::unusable, Error::from_errno(code));
        ::close(std::exchange(dir.fd, -1));
    }
    return FolderLock(std::exchange(file.fd, -1), std::exchange(dir.fd, -1));
}

}  // namespace brisvane
