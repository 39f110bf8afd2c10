#include "base/folder_lock.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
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

Result<FolderLock> lock_folder(const std::string &folder) {
    if (auto made = create_dirs(folder); !made)
        return std::unexpected(std::move(made.error()).with_context("cannot create the folder"));
    const std::string path = join_path(folder, folder_lock_file);
    const auto cannot = [&path](int code) {
        return std::unexpected(Error::from_errno(code).with_context("cannot open or lock " + display_text(path)));
    };
    // Read and write: a file system that takes flock() as a record lock
    // (NFS) grants an exclusive one only to a file open for writing.
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (file.fd < 0) return cannot(errno);
    // One lock for the open file, not for a range of it, and not shared with
    // another open of the same file in this process.
    while (::flock(file.fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return cannot(errno);
    return FolderLock(std::exchange(file.fd, -1));
}

bool is_held_elsewhere(const Error &error) {
    return error.io_code() == std::errc::resource_unavailable_try_again ||
           error.io_code() == std::errc::operation_would_block;
}

}  // namespace brisvane
