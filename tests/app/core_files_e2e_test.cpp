// No core file from the driver, however it ends: an unlocked driver holds
// the session's secrets, and a core file written where the shell allows
// them would keep them on disk.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "driver_process.hpp"
#include "recovery_phrases.hpp"
#include "temp_dir.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

// The kernel's pattern for core files, without its line feed.
std::string core_pattern() {
    std::string pattern = read_test_file("/proc/sys/kernel/core_pattern");
    while (!pattern.empty() && (pattern.back() == '\n' || pattern.back() == ' ')) pattern.pop_back();
    return pattern;
}

// Why this machine cannot show whether a process writes a core file into a
// folder of the test's: the kernel hands dumps to a program, or writes them
// to a folder of its own; nothing when a dump lands in the process's
// working folder.
std::optional<std::string> cores_out_of_reach(const std::string &pattern) {
    if (pattern.empty()) return "the kernel's core pattern cannot be read";
    if (pattern.starts_with('|'))
        return "core dumps go to a program on this machine (core_pattern \"" + pattern +
               "\"), which keeps them where this test does not look";
    if (pattern.find('/') != std::string::npos)
        return "core files go to a fixed folder on this machine (core_pattern \"" + pattern + "\")";
    return std::nullopt;
}

// A process allowed any core file and aborted in `folder` leaves one there:
// what shows that this machine writes them where the test looks. The
// signal is sent once the process has said it runs (a copy of the test not
// yet replaced by it would have the test's own limit).
bool an_aborted_process_leaves_a_core(const std::string &folder) {
    ChildOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "echo running; exec sleep 600"};
    options.working_dir = folder;
    options.core_limit = RLIM_INFINITY;
    ChildProcess sleeper(options);
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        sleeper.read_output(said, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now()));
    if (said != "running\n") return false;
    sleeper.send_signal(SIGABRT);
    const auto status = sleeper.wait(kPatience);
    return status && !status->exited && status->signal == SIGABRT && !names_in(folder).empty();
}

// An unlocked driver, allowed any core file by whoever started it, killed
// by SIGABRT (as GLib and the libraries end on their own failures) in a
// folder where a core file would land: none does. It used to: the driver
// kept the limit it was given.
TEST(CoreFiles, AnUnlockedDriverThatAbortsLeavesNoCoreFile) {
    const std::string pattern = core_pattern();
    if (const auto reason = cores_out_of_reach(pattern)) GTEST_SKIP() << *reason;
    {
        TempDir control;
        if (!an_aborted_process_leaves_a_core(control.path()))
            GTEST_SKIP() << "this machine writes no core file even for a process allowed one (core_pattern \""
                         << pattern << "\")";
    }

    TempDir home, stick, working;
    DriverProcess::Options options;
    options.env = with(minimal_environment(), {{"BRISVANE_HOME", home.path()}, {"BRISVANE_TEST_MOUNT", stick.path()}});
    options.working_dir = working.path();
    options.core_limit = RLIM_INFINITY;
    DriverProcess driver(options);
    const std::string password = "a password of the test";
    DriverReply created = driver.call("create_wallet", {{"phrase", abandon_about().phrase},
                                                        {"password", password},
                                                        {"mount", stick.path()},
                                                        {"recover", true}});
    ASSERT_TRUE(created.ok) << created.error;
    DriverReply unlocked = driver.call("unlock", {{"password", password}});
    ASSERT_TRUE(unlocked.ok) << unlocked.error;
    ASSERT_EQ(unlocked.value["unlocked"], true);

    ASSERT_EQ(::kill(driver.pid(), SIGABRT), 0);
    const auto status = driver.wait_exit();
    ASSERT_TRUE(status.has_value()) << "the driver did not end";
    EXPECT_FALSE(status->exited);
    EXPECT_EQ(status->signal, SIGABRT);
    EXPECT_EQ(names_in(working.path()), std::vector<std::string>{}) << "core_pattern \"" << pattern << "\"";
}

}  // namespace
}  // namespace brisvane
