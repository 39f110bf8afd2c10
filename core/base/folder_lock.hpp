// Keeps a folder to one running process: the data folder has one writer
// program at a time, as its files are written one at a time.
//
//   auto held = lock_folder(data_dir());
//   if (!held && held.error().why == FolderLockFailure::Why::in_use)
//       ... another program has it ...
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace brisvane {

// The lock file's name inside the folder it keeps. It stays empty; only the
// lock the system keeps on it matters.
inline constexpr std::string_view folder_lock_file = "brisvane.lock";

// Why a folder was not locked, and the error that says so.
struct FolderLockFailure {
    enum class Why {
        // Another process holds the lock file's lock or the folder's, or
        // another lock_folder of this one does.
        in_use,
        // The lock file is there but cannot be used: a symbolic link, not a
        // regular file, or a file that cannot be opened (another user's,
        // say); or making, opening or locking the file or the folder failed
        // for a reason that passes (no descriptor, memory or room left, no
        // lock to be had just now, a failing disk: anything not known to mean
        // that the folder cannot hold a lock). Nobody can tell whether
        // another program holds the folder.
        unusable,
        // The folder cannot hold a lock, as the system's error says: it
        // cannot be made, it has no lock file and one cannot be made in it
        // (EACCES or EPERM: a folder that cannot be written; EROFS: a
        // read-only file system), it cannot be looked into at all, or its
        // file system has no locks (EOPNOTSUPP, EINVAL). No other program
        // can hold it either, or nothing in it can be used.
        no_lock,
    };
    Why why;
    Error error;
};

// An exclusive lock on a folder's lock file and on the folder itself, held
// while the value lives. The folder's lock keeps the folder whatever becomes
// of the lock file's name (removed, or another file renamed onto it) while
// the value lives. The system drops both when the process ends, however it
// ends (a crash or a kill included), so no lock is ever left behind by a
// process that is gone. A child made by fork() shares them until it ends or
// execs.
class FolderLock {
public:
    FolderLock(FolderLock &&other) noexcept : fd_(other.fd_), folder_fd_(other.folder_fd_) {
        other.fd_ = other.folder_fd_ = -1;
    }
    FolderLock &operator=(FolderLock &&other) noexcept;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    // Lets go of the lock.
    ~FolderLock();

private:
    FolderLock(int fd, int folder_fd) : fd_(fd), folder_fd_(folder_fd) {}
    friend std::expected<FolderLock, FolderLockFailure> lock_folder(const std::string &folder);
    void release() noexcept;

    int fd_ = -1;         // the lock file
    int folder_fd_ = -1;  // the folder; -1 where its lock cannot be had
};

// Creates the folder when it is missing (create_dirs), opens its lock file
// and locks it without waiting. The lock file is made when missing
// (readable and writable by the owner alone); one that is there is opened
// for reading and writing, or for reading alone where writing is refused
// (another user's file, a read-only file system): the lock is the same,
// save on a file system that locks only a file open for writing (NFS),
// where such a file is unusable.
// The open follows no symbolic link, takes no terminal, and the file must be
// a regular one.
// Once the file is locked, the folder is opened for reading (through a link,
// if its path is one) and locked the same way; a lock held on it is "in use"
// as the file's is. Where the folder cannot be opened for reading (EACCES,
// EPERM: a folder this user may write but not list) or its file system keeps
// no lock on a folder (EOPNOTSUPP, EINVAL, or EBADF where only a file open
// for writing is locked, as on NFS), the lock file's lock alone holds.
// The error is the system's error of the step, or what is wrong with the
// file, after "cannot create the folder", "cannot open or lock
// <folder>/brisvane.lock" or "cannot open or lock <folder>" (the path on one
// line, display_line).
[[nodiscard]] std::expected<FolderLock, FolderLockFailure> lock_folder(const std::string &folder);

}  // namespace brisvane
