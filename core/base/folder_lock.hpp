// Keeps a folder to one running process: the data folder has one writer
// program at a time, as its files are written one at a time.
//
//   auto held = lock_folder(data_dir());
//   if (!held && is_held_elsewhere(held.error())) ... another program has it ...
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace brisvane {

// The lock file's name inside the folder it keeps. It stays empty; only the
// lock the system keeps on it matters.
inline constexpr std::string_view folder_lock_file = "brisvane.lock";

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
    friend Result<FolderLock> lock_folder(const std::string &folder);

    int fd_ = -1;
};

// Creates the folder when it is missing (create_dirs), opens its lock file
// (made when missing, readable and writable by the owner alone) and locks it
// without waiting. Failures: held by another process, or by another
// lock_folder of this one, is_held_elsewhere(); otherwise the system's error
// of the step, after "cannot create the folder" or "cannot open or lock
// <folder>/brisvane.lock".
[[nodiscard]] Result<FolderLock> lock_folder(const std::string &folder);

// True for lock_folder's failure when someone else holds the lock.
[[nodiscard]] bool is_held_elsewhere(const Error &error);

}  // namespace brisvane
