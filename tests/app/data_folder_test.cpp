// One program at a time on a data folder: a second driver started on a
// folder in use says so and ends, and the first serves on.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "driver_process.hpp"
#include "recovery_phrases.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

Environment driver_env(const std::string &home, const std::string &stick) {
    return with(minimal_environment(), {{"BRISVANE_HOME", home}, {"BRISVANE_TEST_MOUNT", stick}});
}

// A driver given one request line and then the end of its input, its
// standard error read with its output.
ChildOptions one_request(const Environment &env, const json &request) {
    ChildOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "printf '%s\\n' \"$1\" | \"$0\" 2>&1", BRISVANE_DRIVER_PATH, request.dump()};
    options.env = env;
    return options;
}

json create_args(const std::string &stick, std::string_view password) {
    return {{"phrase", abandon_about().phrase}, {"password", password}, {"mount", stick}, {"recover", true}};
}

std::string in_use_line(const std::string &home) {
    return "brisvane-driver: the data folder " + home +
           " is in use by another running Brisvane (one program at a time can use a data folder)\n";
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

// Two drivers on one data folder, each asked to replace the wallet at the
// same moment, round after round: the second declines the folder while the
// first runs, and never answers with a vanished file; the first's creation
// answers ok, the wallet opens with its password, each replaced vault is kept
// whole and no other file is left.
TEST(DataFolder, TwoDriversReplacingTheWalletAtOnceNeverWriteTogether) {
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

}  // namespace
}  // namespace brisvane
