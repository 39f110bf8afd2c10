// One program at a time on a data folder: a second driver started on a
// folder in use says so and ends, and the first serves on; a lock file that
// cannot be used is declined; the lock file never takes the place of a
// standard stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "driver_process.hpp"
#include "private_tmpfs.hpp"
#include "recovery_phrases.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

// The user a second driver runs as, when the tests run as root.
constexpr uid_t kNobody = 65534;

Environment driver_env(const std::string &home, const std::string &stick) {
    return with(minimal_environment(), {{"BRISVANE_HOME", home}, {"BRISVANE_TEST_MOUNT", stick}});
}

// The driver run by /bin/sh -c `script`, where "$0" is the driver and "$1" a
// request line: what the shell's standard output got, and how the driver
// ended.
ChildOptions driver_in_shell(const Environment &env, const std::string &script, const json &request = nullptr) {
    ChildOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", script, BRISVANE_DRIVER_PATH, request.is_null() ? std::string() : request.dump()};
    options.env = env;
    return options;
}

// A driver given one request line and then the end of its input, its
// standard error read with its output.
ChildOptions one_request(const Environment &env, const json &request) {
    return driver_in_shell(env, "printf '%s\\n' \"$1\" | \"$0\" 2>&1", request);
}

json create_args(const std::string &stick, std::string_view password) {
    return {{"phrase", abandon_about().phrase}, {"password", password}, {"mount", stick}, {"recover", true}};
}

json create_request(const std::string &stick) {
    return {{"id", 7}, {"cmd", "create_wallet"}, {"args", create_args(stick, "a password")}};
}

std::string in_use_line(const std::string &home) {
    return "brisvane-driver: the data folder " + home +
           " is in use by another running Brisvane (one program at a time can use a data folder)\n";
}

std::string declined_line(const std::string &home, const std::string &why) {
    return "brisvane-driver: the data folder " + home +
           " is not used, as it cannot be locked against a second program: cannot open or lock " + home +
           "/brisvane.lock: " + why + "\n";
}

// The names in a folder, sorted; a missing folder has none.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

// Why user nobody cannot run the driver or write the folders, if so; the
// folders must be writable by others already.
std::optional<std::string> nobody_cannot_reach(const std::vector<std::string> &folders) {
    ChildOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "test -x \"$0\" || exit 1; shift; for f; do test -w \"$f\" || exit 2; done",
                    BRISVANE_DRIVER_PATH};
    options.args.insert(options.args.end(), folders.begin(), folders.end());
    options.uid = kNobody;
    ProgramRun run = run_program(options);
    if (run.status.exited && run.status.code == 0) return std::nullopt;
    return "user nobody (" + std::to_string(kNobody) + ") cannot run " + BRISVANE_DRIVER_PATH +
           " or write a folder under " + std::filesystem::path(folders.front()).parent_path().string() +
           " (exit " + std::to_string(run.status.code) + ")";
}

TEST(DataFolder, ASecondDriverDeclinesAFolderInUseAndTheFirstServesOn) {
    TempDir places;
    const std::string home = places / "data";  // made by the first driver
    const std::string stick = places / "stick";
    std::filesystem::create_directory(stick);
    const Environment env = driver_env(home, stick);
    {
        DriverProcess::Options options;
        options.env = env;
        DriverProcess first(options);
        ASSERT_TRUE(first.call("get_status").ok);

        ProgramRun second = run_program(one_request(env, {{"id", 1}, {"cmd", "get_status"}}));
        ASSERT_FALSE(second.timed_out);
        EXPECT_TRUE(second.status.exited);
        EXPECT_EQ(second.status.code, 1);
        // One plain line, and no request answered.
        EXPECT_EQ(second.output, in_use_line(home));

        // The first works on untouched.
        EXPECT_TRUE(first.call("get_status").ok);
        first.close_input();
        auto ended = first.wait_exit();
        ASSERT_TRUE(ended && ended->exited);
        EXPECT_EQ(ended->code, 0);
    }
    // Once the first has ended, the folder is free; and a driver killed
    // while it holds the folder leaves it free too.
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "after a killed driver" : "after a driver that ended");
        DriverProcess::Options options;
        options.env = env;
        DriverProcess next(options);
        DriverReply status = next.call("get_status");
        ASSERT_TRUE(status.ok) << status.error;
        ::kill(next.pid(), SIGKILL);
        ASSERT_TRUE(next.wait_exit().has_value());
    }
}

// While a driver runs, the folder stays its own whatever becomes of the lock
// file's name: removed, or another file renamed onto it, a second driver
// still finds the folder in use, answers nothing and makes nothing, and the
// first serves on.
TEST(DataFolder, ALockFileRemovedOrReplacedLeavesTheFolderTheFirstDriversOwn) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "another file renamed onto the lock file" : "the lock file removed");
        TempDir places;
        const std::string home = places / "data";
        const std::string stick = places / "stick";
        std::filesystem::create_directory(stick);
        const Environment env = driver_env(home, stick);
        DriverProcess::Options options;
        options.env = env;
        DriverProcess first(options);
        // Answered only once the driver holds the folder.
        ASSERT_TRUE(first.call("get_status").ok);
        const std::string lock = home + "/brisvane.lock";
        if (replaced) {
            write_test_file(home + "/other", "");
            ASSERT_EQ(::rename((home + "/other").c_str(), lock.c_str()), 0);
        } else {
            ASSERT_EQ(::unlink(lock.c_str()), 0);
        }

        ProgramRun second = run_program(one_request(env, create_request(stick)));
        ASSERT_FALSE(second.timed_out);
        EXPECT_TRUE(second.status.exited);
        EXPECT_EQ(second.status.code, 1);
        EXPECT_EQ(second.output, in_use_line(home));
        EXPECT_FALSE(std::filesystem::exists(home + "/vault.json"));
        EXPECT_EQ(names_in(stick), std::vector<std::string>{});

        EXPECT_TRUE(first.call("get_status").ok);
        first.close_input();
        auto ended = first.wait_exit();
        ASSERT_TRUE(ended && ended->exited);
        EXPECT_EQ(ended->code, 0);
    }
}

// The driver run on its own with one request and then the end of its
// input: its standard output, its standard error and how it ended.
struct DriverRun {
    std::string output;
    std::string errors;
    std::optional<ExitStatus> status;
};

DriverRun run_driver_once(ChildOptions options, const std::string &errors_file, const json &request) {
    options.program = BRISVANE_DRIVER_PATH;
    options.error_file = errors_file;
    DriverRun run;
    ChildProcess driver(options);
    EXPECT_TRUE(driver.write_input(request.dump() + "\n"));
    driver.close_input();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!driver.output_ended() && std::chrono::steady_clock::now() < deadline)
        driver.read_output(run.output, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now()));
    run.status = driver.wait(kPatience);
    run.errors = read_test_file(errors_file);
    return run;
}

// Making, opening or locking the lock file or the folder failing for a
// reason that passes is no folder that cannot hold a lock: the driver
// declines the folder, naming the system's reason, answers nothing and
// makes no wallet, instead of starting unlocked.
TEST(DataFolder, APassingFailureToLockDeclinesTheFolder) {
    TempDir places;
    const std::string stick = places / "stick";
    std::filesystem::create_directory(stick);
    {
        SCOPED_TRACE("no descriptor left for the folder");
        const std::string home = places / "data";
        ChildOptions options;
        options.env = driver_env(home, stick);
        // The standard streams and the lock file, and no more.
        options.max_files = 4;
        const DriverRun run = run_driver_once(options, places / "errors", create_request(stick));
        ASSERT_TRUE(run.status.has_value());
        EXPECT_TRUE(run.status->exited);
        EXPECT_EQ(run.status->code, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, "brisvane-driver: the data folder " + home +
                                  " is not used, as it cannot be locked against a second program: cannot open or "
                                  "lock " + home + ": Too many open files\n");
        EXPECT_EQ(names_in(home), std::vector<std::string>{"brisvane.lock"});
        EXPECT_EQ(names_in(stick), std::vector<std::string>{});
    }
    {
        SCOPED_TRACE("no room for the lock file");
        const std::string home = places / "full";
        std::filesystem::create_directory(home);
        std::string why;
        DriverRun run;
        // A file system with no room for one more file.
        const bool ran = with_private_tmpfs(home, 1 << 20, [&] {
            ChildOptions options;
            options.env = driver_env(home, stick);
            run = run_driver_once(options, places / "errors", create_request(stick));
        }, why, "nr_inodes=1");
        if (!ran) GTEST_SKIP() << why;
        ASSERT_TRUE(run.status.has_value());
        EXPECT_TRUE(run.status->exited);
        EXPECT_EQ(run.status->code, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, declined_line(home, "No space left on device"));
        EXPECT_EQ(names_in(stick), std::vector<std::string>{});
    }
}

// A data folder that cannot be made is no folder in use: the driver starts
// as it always has, after one line that says the folder is not locked.
TEST(DataFolder, AFolderThatCannotBeMadeIsNotLockedAndTheDriverServes) {
    TempDir places;
    write_test_file(places / "plain", "a file where a folder would go");
    const std::string home = places / "plain/data";
    ProgramRun run = run_program(one_request(driver_env(home, places / "stick"), {{"id", 1}, {"cmd", "get_status"}}));
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0);
    const size_t first_end = run.output.find('\n');
    ASSERT_NE(first_end, std::string::npos) << run.output;
    EXPECT_EQ(run.output.substr(0, first_end), "brisvane-driver: the data folder " + home +
                                                   " is not locked against a second program: cannot create the "
                                                   "folder: File exists");
    const json answer = json::parse(run.output.substr(first_end + 1), nullptr, false);
    EXPECT_TRUE(answer.is_object() && answer.contains("ok")) << run.output;
}

// Round after round, a second driver started just after the first was asked
// to replace the wallet (the first still at it, or done) is refused at its
// start: it says the folder is in use and answers no request, so its own
// replacement never happens. The first's answers ok, the wallet opens with
// the first's password, and the folder holds the lock file, the vault and
// one whole copy of each vault the first replaced: no wallet of the second.
TEST(DataFolder, ASecondDriverStartedBesideOneReplacingTheWalletIsRefusedAndReplacesNothing) {
    TempDir places;
    const std::string home = places / "data";
    const std::string stick = places / "stick";
    std::filesystem::create_directory(stick);
    const Environment env = driver_env(home, stick);
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string password = "first password " + std::to_string(round);
        DriverProcess::Options options;
        options.env = env;
        DriverProcess first(options);
        // Answered only once the driver holds the folder.
        ASSERT_TRUE(first.call("get_status").ok);
        const int64_t id = first.send("create_wallet", create_args(stick, password));
        ProgramRun second = run_program(one_request(
            env, {{"id", 1}, {"cmd", "create_wallet"}, {"args", create_args(stick, "second password")}}));
        ASSERT_FALSE(second.timed_out);
        EXPECT_TRUE(second.status.exited);
        EXPECT_EQ(second.status.code, 1);
        EXPECT_EQ(second.output, in_use_line(home));

        DriverReply created = first.reply(id);
        ASSERT_TRUE(created.ok) << created.error;
        DriverReply unlocked = first.call("unlock", {{"password", password}});
        ASSERT_TRUE(unlocked.ok) << unlocked.error;
        first.close_input();
        auto ended = first.wait_exit();
        ASSERT_TRUE(ended && ended->exited && ended->code == 0);
    }
    // The lock file, the vault and one whole copy of each vault replaced.
    int copies = 0;
    for (const auto &entry : std::filesystem::directory_iterator(home)) {
        const std::string name = entry.path().filename();
        if (name == "brisvane.lock" || name == "vault.json") continue;
        ++copies;
        EXPECT_TRUE(name.starts_with("vault.replaced-") && name.ends_with(".json")) << name;
        const json copy = json::parse(read_test_file(entry.path()), nullptr, false);
        EXPECT_TRUE(copy.is_object() && copy.contains("wallet_id")) << name;
    }
    EXPECT_EQ(copies, kRounds - 1);
}

// A driver started with standard input, output or error closed opens the
// lock file on none of them: nothing it answers or says lands in the lock
// file, nothing planted there is read as a request, and no phrase lands on
// disk. Where standard error is closed, no thread can be started, so the
// stick watch's start fails and says so on standard error.
TEST(DataFolder, ClosedStandardStreamsNeverReachTheLockFile) {
    struct Case {
        std::string name;
        std::string script;               // "$0" the driver, "$1" the request
        json request;                     // null: none
        std::optional<std::string> plant;  // the lock file's bytes before the start; none: not there
        bool no_threads = false;
        int code = 0;
    };
    TempDir places;
    ASSERT_EQ(::chmod(places.path().c_str(), 0755), 0);
    const std::string stick = places / "stick";
    const std::string planted = create_request(stick).dump() + "\n";
    const Case cases[] = {
        {"standard output closed, a new phrase asked for", "printf '%s\\n' \"$1\" | \"$0\" 2>&1 >&-",
         {{"id", 1}, {"cmd", "generate_phrase"}, {"args", {{"words", 24}}}}, std::nullopt},
        {"standard input closed, a request planted in the lock file", "exec \"$0\" <&- 2>&1", nullptr, planted},
        {"standard error closed, a line written to it", "exec \"$0\" 2>&-", nullptr, std::nullopt, true, 70},
        {"all three closed, a request planted in the lock file", "exec \"$0\" <&- >&- 2>&-", nullptr, planted},
    };
    const bool root = ::geteuid() == 0;
    std::optional<std::string> skipped;  // a case this machine cannot run; the others still run
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = places / ("data" + std::to_string(round++));
        std::filesystem::create_directory(home);
        std::filesystem::create_directory(stick);
        // A user held to no thread is not root: nobody, then, who must
        // write the folders.
        ASSERT_EQ(::chmod(home.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(stick.c_str(), 0777), 0);
        if (c.plant) write_test_file(home + "/brisvane.lock", *c.plant);
        ChildOptions options = driver_in_shell(driver_env(home, stick), c.script, c.request);
        if (c.no_threads) {
            if (root) {
                if (auto why = nobody_cannot_reach({home, stick})) {
                    skipped = c.name + ": " + *why;
                    continue;
                }
                options.uid = kNobody;
            }
            options.max_processes = 0;
            // The same start with standard error open says why it ends.
            const std::string seen = places / "seen";
            std::filesystem::create_directory(seen);
            ASSERT_EQ(::chmod(seen.c_str(), 0777), 0);
            ChildOptions open_error = options;
            open_error.args[1] = "exec \"$0\" 2>&1";
            open_error.env = driver_env(seen, stick);
            ProgramRun told = run_program(open_error);
            ASSERT_FALSE(told.timed_out);
            EXPECT_TRUE(told.status.exited && told.status.code == 70) << told.output;
            EXPECT_TRUE(told.output.starts_with("fatal: cannot start the stick watch")) << told.output;
        }
        ProgramRun run = run_program(options);
        ASSERT_FALSE(run.timed_out);
        EXPECT_TRUE(run.status.exited);
        EXPECT_EQ(run.status.code, c.code);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(read_test_file(home + "/brisvane.lock"), c.plant.value_or(""));
        // No vault, no phrase, no other file; nothing on the stick.
        EXPECT_EQ(names_in(home), std::vector<std::string>{"brisvane.lock"});
        EXPECT_EQ(names_in(stick), std::vector<std::string>{});
    }
    if (skipped) GTEST_SKIP() << *skipped;
}

// When a closed standard stream cannot be opened onto /dev/null (none here),
// the driver ends at once with one line, before it makes or opens anything.
TEST(DataFolder, ADriverWhoseClosedStreamCannotBeOpenedEndsBeforeOpeningAnything) {
    TempDir places;
    const std::string home = places / "data";
    std::string why;
    ProgramRun run;
    const bool ran = with_private_tmpfs("/dev", 1 << 16, [&] {
        run = run_program(driver_in_shell(driver_env(home, places / "stick"), "printf '%s\\n' \"$1\" | \"$0\" 2>&1 >&-",
                                          {{"id", 1}, {"cmd", "generate_phrase"}, {"args", {{"words", 12}}}}));
    }, why);
    if (!ran) GTEST_SKIP() << why;
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.output, "brisvane-driver: cannot open /dev/null as standard output: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(home));
}

// A lock file that is not a regular file of the folder's own is declined
// with one line that says why: the driver reads no request and writes
// nothing, in the folder or where a link points.
TEST(DataFolder, ADriverDeclinesALockFileItCannotUse) {
    TempDir places;
    const std::string stick = places / "stick";
    const std::string elsewhere = places / "elsewhere";
    write_test_file(elsewhere + "/file", "someone else's file");
    struct Case {
        std::string name;
        std::function<void(const std::string &lock)> make;
        std::string why;
    };
    const Case cases[] = {
        {"a link to nothing",
         [&](const std::string &lock) { ASSERT_EQ(::symlink((elsewhere + "/made").c_str(), lock.c_str()), 0); },
         "it is a symbolic link"},
        {"a link to another file",
         [&](const std::string &lock) { ASSERT_EQ(::symlink((elsewhere + "/file").c_str(), lock.c_str()), 0); },
         "it is a symbolic link"},
        {"a folder", [](const std::string &lock) { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); },
         "it is not a regular file"},
        {"a pipe", [](const std::string &lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "it is not a regular file"},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = places / ("data" + std::to_string(round++));
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(stick);
        c.make(home + "/brisvane.lock");
        ProgramRun run = run_program(one_request(driver_env(home, stick), create_request(stick)));
        ASSERT_FALSE(run.timed_out);
        EXPECT_TRUE(run.status.exited);
        EXPECT_EQ(run.status.code, 1);
        EXPECT_EQ(run.output, declined_line(home, c.why));
        EXPECT_EQ(names_in(home), std::vector<std::string>{"brisvane.lock"});
        EXPECT_EQ(names_in(stick), std::vector<std::string>{});
        EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"file"});
        EXPECT_EQ(read_test_file(elsewhere + "/file"), "someone else's file");
    }
}

// Another user's driver on a folder the first holds, a folder both may
// write: whether it can read the first's lock file or not, it does not start
// beside the first. It says why, reads no request and writes nothing, and
// the first serves on.
TEST(DataFolder, AnotherUsersDriverOnAHeldFolderWritesNothingAndSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a driver as another user needs root";
    TempDir places;
    ASSERT_EQ(::chmod(places.path().c_str(), 0755), 0);
    const std::string home = places / "data";
    const std::string stick = places / "stick";
    for (const std::string &folder : {home, stick}) {
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    }
    if (auto why = nobody_cannot_reach({home, stick})) GTEST_SKIP() << *why;
    const Environment env = driver_env(home, stick);
    DriverProcess::Options first_options;
    first_options.env = env;
    DriverProcess first(first_options);
    // Answered only once the driver holds the folder.
    ASSERT_TRUE(first.call("get_status").ok);
    const std::string lock = home + "/brisvane.lock";
    struct Case {
        std::string name;
        mode_t mode;
        std::string line;
    };
    const Case cases[] = {
        {"a lock file only its owner can read", 0600, declined_line(home, "Permission denied")},
        {"a lock file anyone can read", 0644, in_use_line(home)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
        ChildOptions second = one_request(env, create_request(stick));
        second.uid = kNobody;
        ProgramRun run = run_program(second);
        ASSERT_FALSE(run.timed_out);
        EXPECT_TRUE(run.status.exited);
        EXPECT_EQ(run.status.code, 1);
        EXPECT_EQ(run.output, c.line);
        EXPECT_EQ(names_in(home), std::vector<std::string>{"brisvane.lock"});
        EXPECT_EQ(names_in(stick), std::vector<std::string>{});
        EXPECT_TRUE(first.call("get_status").ok);
    }
}

// Every start-up line that names the folder is one line, whatever the name:
// a line feed, an escape or another control character in it is written as
// an escape.
TEST(DataFolder, TheFolderIsNamedOnOneLineWhateverItsName) {
    TempDir places;
    const std::string stick = places / "stick";
    std::filesystem::create_directory(stick);
    const std::string odd = "a\nline\x1b]0;title\x07\x1b[2J";
    const std::string shown = "a\\nline\\x1b]0;title\\x07\\x1b[2J";
    const json status = {{"id", 1}, {"cmd", "get_status"}};

    // In use.
    const std::string home = places / odd;
    {
        DriverProcess::Options options;
        options.env = driver_env(home, stick);
        DriverProcess first(options);
        ASSERT_TRUE(first.call("get_status").ok);
        ProgramRun second = run_program(one_request(driver_env(home, stick), status));
        EXPECT_EQ(second.output, in_use_line(places / shown));
    }
    // A lock file that cannot be used.
    const std::string declined = places / (odd + "2");
    std::filesystem::create_directories(declined + "/brisvane.lock");
    ProgramRun refused = run_program(one_request(driver_env(declined, stick), status));
    EXPECT_EQ(refused.output, declined_line(places / (shown + "2"), "it is not a regular file"));
    // Not locked, as a file stands where the folder would be made; the
    // driver serves after the line.
    write_test_file(places / (odd + "3"), "a file");
    const std::string unmade = places / (odd + "3") + "/data";
    ProgramRun served = run_program(one_request(driver_env(unmade, stick), status));
    const std::string note = "brisvane-driver: the data folder " + places / (shown + "3") +
                             "/data is not locked against a second program: cannot create the folder: File exists\n";
    ASSERT_TRUE(served.output.starts_with(note)) << served.output;
    const json answer = json::parse(served.output.substr(note.size()), nullptr, false);
    EXPECT_TRUE(answer.is_object() && answer.contains("ok")) << served.output;
}

}  // namespace
}  // namespace brisvane
