// The stick watch in the real driver process: its thread starts with the
// driver, checks once a second, and announces changes with "wallet-state".
//
// A pass comes every second and the stick is moved at an arbitrary moment
// between two passes, so an event is due within about two seconds; the wait
// for one ends as it comes, and allows the tests' patience for a loaded
// machine, where a pass may come many seconds late. "No event" is checked
// over two and a half seconds, two passes on an idle machine (fewer on a
// loaded one, where the check can only pass more easily, never fail for the
// load).
#include <gtest/gtest.h>

#include <filesystem>

#include "driver_process.hpp"
#include "patience.hpp"
#include "recovery_phrases.hpp"
#include "temp_dir.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using namespace std::chrono_literals;

constexpr auto event_due = kPatience;
constexpr auto quiet_period = 2500ms;
constexpr const char *event = "wallet-state";

// The driver gets its folders through its own environment.
class WatchThroughDriver : public ::testing::Test, protected PullableStickPlaces {
protected:
    DriverProcess::Options options() const {
        DriverProcess::Options o;
        o.env = with(minimal_environment(), {{"BRISVANE_HOME", home.path()}, {"BRISVANE_TEST_MOUNT", stick}});
        return o;
    }
};

TEST_F(WatchThroughDriver, OneEventPerChangeOfThePairedStick) {
    write_test_vault(home.path(), test_vault(test_wallet_id));
    write_test_key(stick, test_wallet_id);
    DriverProcess driver(options());

    // The first pass finds the stick: that is a change from the start value.
    ASSERT_TRUE(driver.wait_for_event(event, event_due));
    EXPECT_FALSE(driver.wait_for_event(event, quiet_period)) << "stick in place, nothing changed";

    pull();
    ASSERT_TRUE(driver.wait_for_event(event, event_due)) << "stick pulled";
    EXPECT_FALSE(driver.wait_for_event(event, quiet_period)) << "stick stays out";
    DriverReply out = driver.call("get_status");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value["usb_present"], false);
    EXPECT_EQ(out.value["unlocked"], false);

    plug();
    ASSERT_TRUE(driver.wait_for_event(event, event_due)) << "stick plugged back in";
    EXPECT_FALSE(driver.wait_for_event(event, quiet_period));
    DriverReply in = driver.call("get_status");
    ASSERT_TRUE(in.ok) << in.error;
    EXPECT_EQ(in.value["usb_mount"], stick);
    EXPECT_EQ(in.value["unlocked"], false) << "plugging in does not unlock";

    EXPECT_EQ(driver.events_seen(event), 3u);
    // Every event line is exactly this.
    for (const auto &line : driver.transcript()) {
        if (line.find("\"event\"") != std::string::npos) {
            EXPECT_EQ(line, R"({"event":"wallet-state","payload":null})");
        }
    }
}

TEST_F(WatchThroughDriver, PullingTheStickLocksAnUnlockedWallet) {
    const std::string &phrase = abandon_about().phrase;
    {
        ScopedEnv data_folder("BRISVANE_HOME", home.path());
        save_test_vault(phrase, "watch-password", stick);
    }
    DriverProcess driver(options());
    ASSERT_TRUE(driver.wait_for_event(event, event_due));
    DriverReply unlocked = driver.call("unlock", {{"password", "watch-password"}});
    ASSERT_TRUE(unlocked.ok) << unlocked.error;
    ASSERT_EQ(unlocked.value["unlocked"], true);
    EXPECT_FALSE(driver.wait_for_event(event, quiet_period)) << "unlocked with the stick in place";

    pull();
    ASSERT_TRUE(driver.wait_for_event(event, event_due));
    DriverReply locked = driver.call("get_status");
    ASSERT_TRUE(locked.ok) << locked.error;
    EXPECT_EQ(locked.value["unlocked"], false);
    EXPECT_EQ(locked.value["usb_present"], false);
    EXPECT_FALSE(driver.wait_for_event(event, quiet_period)) << "one event for the pull and the ended session";

    // Back in: one event, and the session is gone for good.
    plug();
    ASSERT_TRUE(driver.wait_for_event(event, event_due));
    DriverReply back = driver.call("get_status");
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.value["usb_present"], true);
    EXPECT_EQ(back.value["unlocked"], false);
}

TEST_F(WatchThroughDriver, NoEventsWithoutALoadableVault) {
    write_test_key(stick, test_wallet_id);
    DriverProcess driver(options());
    EXPECT_FALSE(driver.wait_for_event(event, quiet_period)) << "no vault";
    write_test_file(home / "vault.json", "{\"version\": 1");
    EXPECT_FALSE(driver.wait_for_event(event, quiet_period)) << "damaged vault";

    // Once it loads, the stick that was there all along is news.
    write_test_vault(home.path(), test_vault(test_wallet_id));
    EXPECT_TRUE(driver.wait_for_event(event, event_due));
}

TEST_F(WatchThroughDriver, AnotherWalletsStickIsNotThisWalletsStick) {
    write_test_vault(home.path(), test_vault(test_wallet_id));
    write_test_key(stick, other_wallet_id);
    DriverProcess driver(options());
    // Absent from the start, with no session to end: nothing to announce.
    EXPECT_FALSE(driver.wait_for_event(event, quiet_period));

    write_test_key(stick, test_wallet_id);
    EXPECT_TRUE(driver.wait_for_event(event, event_due));
}

TEST_F(WatchThroughDriver, CommandsAnswerWhileTheWatchRuns) {
    write_test_vault(home.path(), test_vault(test_wallet_id));
    write_test_key(stick, test_wallet_id);
    DriverProcess driver(options());
    ASSERT_TRUE(driver.wait_for_event(event, event_due));
    pull();
    ASSERT_TRUE(driver.wait_for_event(event, event_due));
    // The driver ends cleanly at the end of its input although the watch
    // thread is never stopped.
    driver.close_input();
    auto status = driver.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace brisvane
