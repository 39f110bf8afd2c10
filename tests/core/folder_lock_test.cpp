#include "base/folder_lock.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.hpp"
#include "temp_dir.hpp"

namespace brisvane {
namespace {

// What lock_folder gives in a process of its own, made with fork(): 0 when
// the lock was taken, 1 when another holds it, 2 for any other failure.
int lock_in_other_process(const std::string &folder) {
    const pid_t child = ::fork();
    if (child == 0) {
        auto held = lock_folder(folder);
        ::_exit(held ? 0 : is_held_elsewhere(held.error()) ? 1 : 2);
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
        ASSERT_TRUE(held) << held.error().render();
        struct stat st {};
        ASSERT_EQ(::stat((folder + "/brisvane.lock").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 077, 0u) << "the lock file is the owner's alone";

        EXPECT_EQ(lock_in_other_process(folder), 1);
        // A second lock in this process is refused as well.
        auto again = lock_folder(folder);
        ASSERT_FALSE(again);
        EXPECT_TRUE(is_held_elsewhere(again.error()));
        EXPECT_EQ(again.error().render(), "cannot open or lock " + folder +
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
    EXPECT_TRUE(is_held_elsewhere(refused.error()));
    ASSERT_EQ(::kill(*holder, SIGKILL), 0);
    ASSERT_EQ(::waitpid(*holder, nullptr, 0), *holder);
    auto held = lock_folder(dir.path());
    EXPECT_TRUE(held) << held.error().render();
}

// A folder that cannot be made or locked is no folder in use.
TEST(FolderLock, AFolderThatCannotBeMadeIsNotInUse) {
    TempDir dir;
    write_test_file(dir / "plain", "x");
    auto no_folder = lock_folder(dir / "plain");
    ASSERT_FALSE(no_folder);
    EXPECT_FALSE(is_held_elsewhere(no_folder.error()));
    EXPECT_EQ(no_folder.error().render(), "cannot create the folder: File exists");

    ASSERT_EQ(::mkdir((dir / "taken").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "taken/brisvane.lock").c_str(), 0700), 0);
    auto no_file = lock_folder(dir / "taken");
    ASSERT_FALSE(no_file);
    EXPECT_FALSE(is_held_elsewhere(no_file.error()));
    EXPECT_EQ(no_file.error().render(), "cannot open or lock " + (dir / "taken") + "/brisvane.lock: Is a directory");
}

}  // namespace
}  // namespace brisvane
