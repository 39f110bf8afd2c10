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

FolderLock &FolderLock::operator=(FolderLock &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() {
    // Closing the only descriptor of the open file releases the lock.
    if (fd_ >= 0) ::close(fd_);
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
        // No lock file, and none can be made: nobody can hold the folder.
        if (::lstat(path.c_str(), &st) != 0) return failed(Why::no_lock, Error::from_errno(refused));
        if (S_ISLNK(st.st_mode)) return failed(Why::unusable, Error("it is a symbolic link"));
        if (!S_ISREG(st.st_mode)) return failed(Why::unusable, Error("it is not a regular file"));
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
    while (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        if (code == EINTR) continue;
        if (code == EWOULDBLOCK || code == EAGAIN) return failed(Why::in_use, Error::from_errno(code));
        // Refused to a file open for reading alone (NFS): whether another
        // program holds it cannot be told.
        if (read_only && code == EBADF) return failed(Why::unusable, Error::from_errno(code));
        return failed(Why::no_lock, Error::from_errno(code));
    }
    return FolderLock(std::exchange(file.fd, -1));
}

}  // namespace brisvane
