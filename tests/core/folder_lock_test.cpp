#include "base/folder_lock.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.hpp"
#include "private_tmpfs.hpp"
#include "temp_dir.hpp"

namespace brisvane {
namespace {

// What lock_folder gives in a process of its own, made with fork(): 0 when
// the lock was taken, 1 when another holds it, 2 for any other failure.
int lock_in_other_process(const std::string &folder) {
    const pid_t child = ::fork();
    if (child == 0) {
        auto held = lock_folder(folder);
        ::_exit(held ? 0 : held.error().why == FolderLockFailure::Why::in_use ? 1 : 2);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A process that takes the lock and keeps it until it is killed; empty when
// it could not take it.
std::optional<pid_t> holder_process(const std::string &folder) {
    int ready[2];
    if (::pipe(ready) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        auto held = lock_folder(folder);
        const char said = held ? 'y' : 'n';
        (void)!::write(ready[1], &said, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 0;
    const bool locked = child > 0 && ::read(ready[0], &said, 1) == 1 && said == 'y';
    ::close(ready[0]);
    if (!locked) {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        return std::nullopt;
    }
    return child;
}

TEST(FolderLock, OneProcessAtATimeHoldsAFolder) {
    TempDir dir;
    const std::string folder = dir / "data/brisvane";  // made by the lock
    {
        auto held = lock_folder(folder);
        ASSERT_TRUE(held) << held.error().error.render();
        struct stat st {};
        ASSERT_EQ(::stat((folder + "/brisvane.lock").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 077, 0u) << "the lock file is the owner's alone";

        EXPECT_EQ(lock_in_other_process(folder), 1);
        // A second lock in this process is refused as well.
        auto again = lock_folder(folder);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().why, FolderLockFailure::Why::in_use);
        EXPECT_EQ(again.error().error.render(), "cannot open or lock " + folder +
                                                    "/brisvane.lock: Resource temporarily unavailable");
        // Moved, it is still held.
        FolderLock moved = std::move(*held);
        EXPECT_EQ(lock_in_other_process(folder), 1);
    }
    EXPECT_EQ(lock_in_other_process(folder), 0);
    // Other folders are free all along.
    auto here = lock_folder(folder);
    ASSERT_TRUE(here);
    EXPECT_EQ(lock_in_other_process(dir / "other"), 0);
}

// A holder that is killed leaves no lock behind: the system drops it.
TEST(FolderLock, AKilledHolderLeavesTheFolderFree) {
    TempDir dir;
    auto holder = holder_process(dir.path());
    ASSERT_TRUE(holder.has_value());
    auto refused = lock_folder(dir.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().why, FolderLockFailure::Why::in_use);
    ASSERT_EQ(::kill(*holder, SIGKILL), 0);
    ASSERT_EQ(::waitpid(*holder, nullptr, 0), *holder);
    auto held = lock_folder(dir.path());
    EXPECT_TRUE(held) << held.error().error.render();
}

// The folder itself is held too: with its lock file removed, or another file
// renamed onto it, the folder stays the holder's, and the refusal names the
// folder.
TEST(FolderLock, AFolderStaysHeldWhateverBecomesOfItsLockFile) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "another file renamed onto the lock file" : "the lock file removed");
        TempDir dir;
        const std::string folder = dir / "data";
        auto held = lock_folder(folder);
        ASSERT_TRUE(held) << held.error().error.render();
        const std::string lock = folder + "/brisvane.lock";
        if (replaced) {
            write_test_file(folder + "/other", "");
            ASSERT_EQ(::rename((folder + "/other").c_str(), lock.c_str()), 0);
        } else {
            ASSERT_EQ(::unlink(lock.c_str()), 0);
        }
        EXPECT_EQ(lock_in_other_process(folder), 1);
        auto again = lock_folder(folder);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().why, FolderLockFailure::Why::in_use);
        EXPECT_EQ(again.error().error.render(),
                  "cannot open or lock " + folder + ": Resource temporarily unavailable");
    }
}

// A folder that cannot be made holds no lock: nobody can hold it.
TEST(FolderLock, AFolderThatCannotBeMadeHoldsNoLock) {
    TempDir dir;
    write_test_file(dir / "plain", "x");
    auto no_folder = lock_folder(dir / "plain");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().why, FolderLockFailure::Why::no_lock);
    EXPECT_EQ(no_folder.error().error.render(), "cannot create the folder: File exists");
}

// True when `path` can be locked from another process with flock(), opened
// as it stands: nobody holds it.
bool free_in_other_process(const std::string &path) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A lock file that is not a plain file of its own is never used: a link is
// not followed (its target neither made nor locked), and a folder, a pipe or
// a device is not taken for a lock. The lock fails as unusable, naming why,
// and nothing is made or changed anywhere.
TEST(FolderLock, ALockFileThatIsNotARegularFileIsRefused) {
    TempDir dir;
    write_test_file(dir / "elsewhere/file", "someone else's file");
    struct Case {
        std::string name;
        std::function<void(const std::string &lock)> make;
        std::string why;
    };
    const std::string target = dir / "elsewhere/made-by-the-link";
    const Case cases[] = {
        {"a link to nothing", [&](const std::string &lock) { ASSERT_EQ(::symlink(target.c_str(), lock.c_str()), 0); },
         "it is a symbolic link"},
        {"a link to a file",
         [&](const std::string &lock) { ASSERT_EQ(::symlink((dir / "elsewhere/file").c_str(), lock.c_str()), 0); },
         "it is a symbolic link"},
        {"a folder", [&](const std::string &lock) { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); },
         "it is not a regular file"},
        {"a pipe", [&](const std::string &lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "it is not a regular file"},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / ("data" + std::to_string(round++));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string lock = folder + "/brisvane.lock";
        c.make(lock);
        auto held = lock_folder(folder);
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error().why, FolderLockFailure::Why::unusable);
        EXPECT_EQ(held.error().error.render(), "cannot open or lock " + lock + ": " + c.why);
        struct stat st {};
        EXPECT_NE(::lstat(target.c_str(), &st), 0) << "made where the link points";
        EXPECT_TRUE(free_in_other_process(dir / "elsewhere/file")) << "the link's target is locked";
        EXPECT_EQ(read_test_file(dir / "elsewhere/file"), "someone else's file");
    }
}

// A lock file that can only be read (on a read-only file system here, or
// another user's) is locked all the same, read-only: a second program is
// refused while one holds it. Without a lock file, such a folder holds no
// lock, and nobody can hold it.
TEST(FolderLock, ALockFileThatCanOnlyBeReadIsLockedReadOnly) {
    TempDir dir;
    const std::string folder = dir / "data";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::string why;
    const bool ran = with_private_tmpfs(folder, 1 << 20, [&] {
        // Children forked from this thread see its file system.
        const std::string with_file = folder + "/with", without = folder + "/without";
        ASSERT_EQ(::mkdir(with_file.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(without.c_str(), 0700), 0);
        write_test_file(with_file + "/brisvane.lock", "");
        ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr),
                  0)
            << std::strerror(errno);

        auto held = lock_folder(with_file);
        ASSERT_TRUE(held) << held.error().error.render();
        EXPECT_EQ(lock_in_other_process(with_file), 1);

        auto none = lock_folder(without);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().why, FolderLockFailure::Why::no_lock);
        EXPECT_EQ(none.error().error.render(),
                  "cannot open or lock " + without + "/brisvane.lock: Read-only file system");
    }, why);
    if (!ran) GTEST_SKIP() << why;
}

// The path in a message is one line whatever the folder is called.
TEST(FolderLock, TheLockFileIsNamedOnOneLine) {
    TempDir dir;
    const std::string folder = dir / "line\nfeed\x1b[31mred";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder + "/brisvane.lock").c_str(), 0700), 0);
    auto held = lock_folder(folder);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().error.render(),
              "cannot open or lock " + dir.path() + "/line\\nfeed\\x1b[31mred/brisvane.lock: it is not a regular file");
}

}  // namespace
}  // namespace brisvane
