// Setting up and opening a wallet through the real driver process, with a
// temporary data folder and a temporary folder offered as the stick.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "commands/commands.hpp"
#include "driver_process.hpp"
#include "recovery_phrases.hpp"
#include "temp_dir.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

const std::string kPhrase = abandon_about().phrase;
constexpr std::string_view kPassword = "pässwörd-of-e2e";

// A data folder in which a running driver has written nothing: its lock file alone.
const std::vector<std::string> kNothingWritten = {"brisvane.lock"};

std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

TEST(WalletCommands, BothRunOnTheBlockingPool) {
    for (std::string_view name : {"create_wallet", "unlock"}) {
        auto rows = command_table();
        auto row = std::ranges::find(rows, name, &CommandRow::name);
        ASSERT_NE(row, rows.end()) << name;
        EXPECT_EQ(row->runs, Runs::blocking_pool) << name;
    }
    // The wallet group holds these two and import_vault (main thread, with
    // the account commands), and nothing else.
    std::vector<std::string> names;
    for (const auto &r : wallet_commands()) {
        names.emplace_back(r.name);
        EXPECT_EQ(r.runs, r.name == "import_vault" ? Runs::main_thread : Runs::blocking_pool) << r.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"create_wallet", "unlock", "import_vault"}));
}

TEST(WalletEndToEnd, CreateFromTheKnownPhraseThenUnlock) {
    TempDir home, stick;
    DriverProcess::Options options;
    options.env = with(minimal_environment(), {{"BRISVANE_HOME", home.path()}, {"BRISVANE_TEST_MOUNT", stick.path()}});
    DriverProcess driver(options);

    const json create_args = {
        {"phrase", kPhrase}, {"password", kPassword}, {"mount", stick.path()}, {"recover", true}};

    // An argument missing: the frame's argument error, nothing done.
    json without_recover = create_args;
    without_recover.erase("recover");
    DriverReply refused = driver.call("create_wallet", without_recover);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "invalid args for command create_wallet: \"recover\" is missing");
    EXPECT_EQ(names_in(home.path()), kNothingWritten);
    EXPECT_TRUE(names_in(stick.path()).empty());

    const json account_0 = {{"index", 0},
                            {"name", "Account 1"},
                            {"evm", abandon_about().account(0).evm},
                            {"sol", abandon_about().account(0).sol}};
    json expected = {{"has_vault", true},
                     {"unlocked", false},
                     {"usb_present", true},
                     {"usb_mount", stick.path()},
                     {"accounts", json::array({account_0})}};

    // recover with no vault yet: a plain creation, no backup.
    DriverReply created = driver.call("create_wallet", create_args);
    ASSERT_TRUE(created.ok) << created.error;
    EXPECT_EQ(created.value, expected);
    EXPECT_EQ(names_in(home.path()), (std::vector<std::string>{"brisvane.lock", "vault.json"}));
    EXPECT_EQ(names_in(stick.path() + "/.brisvane").size(), 1u);

    DriverReply wrong = driver.call("unlock", {{"password", "pässwörd-of-e2E"}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.error, "Wrong password");

    DriverReply unlocked = driver.call("unlock", {{"password", kPassword}});
    ASSERT_TRUE(unlocked.ok) << unlocked.error;
    expected["unlocked"] = true;
    EXPECT_EQ(unlocked.value, expected);

    DriverReply again = driver.call("create_wallet", {{"phrase", kPhrase},
                                                      {"password", kPassword},
                                                      {"mount", stick.path()},
                                                      {"recover", false}});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.error, "a wallet already exists on this computer (use recover to replace it)");

    // Neither the password nor the phrase ever comes back out.
    for (const std::string &line : driver.transcript()) {
        EXPECT_EQ(line.find("-of-e2"), std::string::npos) << line;
        EXPECT_EQ(line.find("abandon"), std::string::npos) << line;
    }

    driver.close_input();
    auto exit = driver.wait_exit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->code, 0);
}

TEST(WalletEndToEnd, AMountWithANulByteIsNotAMountedFolder) {
    TempDir home, stick;
    DriverProcess::Options options;
    options.env = with(minimal_environment(), {{"BRISVANE_HOME", home.path()}});
    DriverProcess driver(options);
    // Sent as \u0000; the stick folder before it exists.
    const std::string mount = stick.path() + std::string(1, '\0') + "/elsewhere";
    DriverReply refused = driver.call(
        "create_wallet", {{"phrase", kPhrase}, {"password", kPassword}, {"mount", mount}, {"recover", false}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "USB path " + mount + " is not a mounted folder");
    EXPECT_EQ(names_in(home.path()), kNothingWritten);
    EXPECT_TRUE(names_in(stick.path()).empty());
}

}  // namespace
}  // namespace brisvane
