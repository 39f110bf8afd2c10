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
        // Another process holds the lock, or another lock_folder of this one.
        in_use,
        // The lock file is there but cannot be used: a symbolic link, not a
        // regular file, or a file that cannot be opened (another user's,
        // say). Nobody can tell whether another program holds the folder.
        unusable,
        // The folder cannot hold a lock: it cannot be made, it has no lock
        // file and one cannot be made in it (a folder that cannot be
        // written, a read-only file system), it cannot be looked into at
        // all, or its file system has no locks. No other program can hold
        // it either, or nothing in it can be used.
        no_lock,
    };
    Why why;
    Error error;
};

// An exclusive lock on a folder's lock file, held while the value lives.
// The system drops it when the process ends, however it ends (a crash or a
// kill included), so no lock is ever left behind by a process that is gone.
// A child made by fork() shares the lock until it ends or execs.
class FolderLock {
public:
    FolderLock(FolderLock &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderLock &operator=(FolderLock &&other) noexcept;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    // Lets go of the lock.
    ~FolderLock();

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    friend std::expected<FolderLock, FolderLockFailure> lock_folder(const std::string &folder);

    int fd_ = -1;
};

// Creates the folder when it is missing (create_dirs), opens its lock file
// and locks it without waiting. The lock file is made when missing
// (readable and writable by the owner alone); one that is there is opened
// for reading and writing, or for reading alone where writing is refused
// (another user's file, a read-only file system): the lock is the same,
// save on a file system that locks only a file open for writing (NFS),
// where such a file is unusable.
// The open follows no symbolic link, takes no terminal, and the file must be
// a regular one. The error is the system's error of the step, or what is
// wrong with the file, after "cannot create the folder" or "cannot open or
// lock <folder>/brisvane.lock" (the path on one line, display_line).
[[nodiscard]] std::expected<FolderLock, FolderLockFailure> lock_folder(const std::string &folder);

}  // namespace brisvane
