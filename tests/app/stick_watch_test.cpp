// Passes of the stick watch run one at a time, without the second's wait, on
// a real data folder and a real folder offered as the stick.
#include "service/stick_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#include <pthread.h>

#include "patience.hpp"
#include "temp_dir.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using namespace std::chrono_literals;

// SetUp puts this wallet's vault in home and its key on the stick before each test. The sink
// counts events and fails the test on any event name other than "wallet-state".
class StickWatchTest : public ::testing::Test, protected PullableStickPlaces {
protected:
    Inner inner;
    int events = 0;
    EventSink sink = [this](const std::string &event) {
        EXPECT_EQ(event, "wallet-state");
        ++events;
    };

    void SetUp() override {
        write_test_vault(home.path(), test_vault(test_wallet_id));
        write_test_key(stick, test_wallet_id);
    }

    // This runs one watch_pass with the counting sink. events_of_pass returns how many events that
    // one pass sent.
    WatchOutcome pass() { return watch_pass(inner, sink); }
    // Events sent by one pass.
    int events_of_pass() {
        const int before = events;
        pass();
        return events - before;
    }

    // Puts a session in place and gives its seed's storage, which stays where
    // it is when the session is ended.
    const uint8_t *unlock() {
        // The session lock is held while emplacing and while taking the seed's address. The first
        // test later reads 64 bytes through that address to check they were zeroed.
        auto session = inner.session.lock();
        session->emplace(std::string(test_wallet_id), filled_seed(0xA5));
        return (*session)->seed.data();
    }
    // Only whether a pending send is present matters to these tests, not its id or time.
    void prepare_send() { inner.pending_send.lock()->emplace(PendingSend{42, std::chrono::steady_clock::now()}); }

    bool has_session() { return inner.session.lock()->has_value(); }
    bool has_pending() { return inner.pending_send.lock()->has_value(); }
    bool last_present() { return *inner.last_usb_present.lock(); }
};

TEST_F(StickWatchTest, PullingTheStickEndsTheSessionOnceAndPluggingItBackIsOneEvent) {
    // Finding the stick on the first pass is a change and sends one event. An identical second
    // pass sends none.
    EXPECT_EQ(events_of_pass(), 1);  // found for the first time
    EXPECT_TRUE(last_present());
    EXPECT_EQ(events_of_pass(), 0);

    const uint8_t *seed = unlock();
    prepare_send();
    EXPECT_EQ(events_of_pass(), 0);  // present: nothing to do
    EXPECT_TRUE(has_session());
    EXPECT_TRUE(has_pending());

    // One pass after the pull records absence, ends the session and drops the pending send. It
    // sends only a single event, so the running total goes from 1 to 2.
    pull();
    WatchOutcome outcome = pass();
    EXPECT_TRUE(outcome.vault_loaded);
    EXPECT_FALSE(outcome.present);
    EXPECT_TRUE(outcome.changed);
    EXPECT_TRUE(outcome.session_ended);
    EXPECT_EQ(events, 2);
    EXPECT_FALSE(has_session());
    EXPECT_FALSE(has_pending());
    // The seed's storage is all zero once the session has ended.
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(seed[i], 0) << i;

    // With the stick still out and no session left, nothing changes, so the passes stay silent.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(events_of_pass(), 0) << "while the stick stays out";

    // Plugging back in is a change, sending one event, but it creates no session.
    plug();
    EXPECT_EQ(events_of_pass(), 1);
    EXPECT_FALSE(has_session()) << "plugging back in does not unlock";
    EXPECT_EQ(events_of_pass(), 0);
}

TEST_F(StickWatchTest, FirstPassWithoutTheStickIsSilentUnlessItEndsASession) {
    pull();
    // No event means absence on the very first pass is not treated as a change.
    EXPECT_EQ(events_of_pass(), 0);
    EXPECT_FALSE(last_present());

    unlock();
    // A session ending alone is enough to send one event.
    EXPECT_EQ(events_of_pass(), 1);  // presence unchanged, but a session ended
    EXPECT_FALSE(has_session());
    EXPECT_EQ(events_of_pass(), 0);
}

TEST_F(StickWatchTest, TransferPreparedWhileTheStickIsOutIsDroppedWithoutAnEvent) {
    // With no session to end, a pending send made while the stick is out is cleared silently. All
    // the outcome flags stay false.
    pull();
    EXPECT_EQ(events_of_pass(), 0);
    prepare_send();
    WatchOutcome outcome = pass();
    EXPECT_FALSE(outcome.changed);
    EXPECT_FALSE(outcome.session_ended);
    EXPECT_FALSE(outcome.event_sent);
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(has_pending());
}

TEST_F(StickWatchTest, WithoutALoadableVaultAPassDoesNothingAtAll) {
    // The vault is spoiled in three ways. remove_all first clears whatever the previous case left,
    // including a directory.
    const std::string good = read_test_file(home / "vault.json");
    const std::pair<const char *, std::function<void()>> cases[] = {
        {"missing", [&] { std::filesystem::remove(home / "vault.json"); }},
        {"corrupt", [&] { write_test_file(home / "vault.json", good.substr(0, good.size() / 2)); }},
        {"a folder", [&] { std::filesystem::create_directory(home / "vault.json"); }},
    };
    for (const auto &[what, spoil] : cases) {
        SCOPED_TRACE(what);
        std::filesystem::remove_all(home / "vault.json");
        spoil();
        // For each stick state, a session, a pending send and a recorded presence opposite to
        // reality are set up. A pass that cannot load the vault must touch none of them.
        for (bool stick_in : {true, false}) {
            // The stick is pulled only for the second state and plugged back at the end, so each
            // case starts with it in.
            if (!stick_in) pull();
            unlock();
            prepare_send();
            *inner.last_usb_present.lock() = !stick_in;  // a change, were the pass to look
            WatchOutcome outcome = pass();
            EXPECT_FALSE(outcome.vault_loaded);
            EXPECT_EQ(events, 0);
            EXPECT_TRUE(has_session());
            EXPECT_TRUE(has_pending());
            EXPECT_EQ(last_present(), !stick_in);
            if (!stick_in) plug();
        }
    }
}

TEST_F(StickWatchTest, AnotherWalletsStickCountsAsAbsent) {
    EXPECT_EQ(events_of_pass(), 1);
    unlock();
    // Removing the stick's .brisvane folder leaves only the other wallet's key. The stick
    // therefore reads as absent, the session ends and one event is sent.
    std::filesystem::remove_all(stick + "/.brisvane");
    write_test_key(stick, other_wallet_id);
    EXPECT_EQ(events_of_pass(), 1);
    EXPECT_FALSE(last_present());
    EXPECT_FALSE(has_session());
}

TEST_F(StickWatchTest, ReplacedVaultWithItsOwnStickPresentKeepsTheOldSession) {
    EXPECT_EQ(events_of_pass(), 1);
    unlock();
    // The vault and the stick now both belong to the other wallet, while the session is for the
    // first. The pass finds the stick present, sends nothing and leaves the session alone.
    write_test_vault(home.path(), test_vault(other_wallet_id));
    write_test_key(stick, other_wallet_id);
    WatchOutcome outcome = pass();
    EXPECT_TRUE(outcome.present);
    EXPECT_FALSE(outcome.event_sent);
    EXPECT_TRUE(has_session());
}

TEST_F(StickWatchTest, AFailingEventSinkDoesNotStopThePass) {
    unlock();
    prepare_send();
    pull();
    int calls = 0;
    // The sink throws on its single call, yet the session and pending send are still cleared. The
    // silent pass that follows shows the new presence was recorded too.
    WatchOutcome outcome = watch_pass(inner, [&](const std::string &) {
        ++calls;
        throw std::runtime_error("window gone");
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(outcome.session_ended);
    EXPECT_FALSE(has_session());
    EXPECT_FALSE(has_pending());
    EXPECT_EQ(events_of_pass(), 0);
}

// While another path holds the session lock, a pass that must end the session
// waits for it holding nothing else, and sends its event with no lock held.
TEST_F(StickWatchTest, APassNeverHoldsTwoLocksAndSendsWithNoneHeld) {
    EXPECT_EQ(events_of_pass(), 1);
    unlock();
    prepare_send();
    pull();

    std::future<void> lock_probe;
    bool locks_free_while_sending = false;
    // Inside the sink, another thread takes each of the three locks in turn. If the pass still
    // held any of them, the probe could not finish within kPatience.
    EventSink probing_sink = [&](const std::string &) {
        // Another thread takes all three; it can only finish if none is held here.
        lock_probe = std::async(std::launch::async, [&] {
            { auto held = inner.last_usb_present.lock(); }
            { auto held = inner.session.lock(); }
            { auto held = inner.pending_send.lock(); }
        });
        locks_free_while_sending = lock_probe.wait_for(kPatience) == std::future_status::ready;
    };

    std::future<WatchOutcome> running;
    {
        // The test holds the session lock, so the pass must stop when it reaches that lock.
        auto session = inner.session.lock();
        running = std::async(std::launch::async, [&] { return watch_pass(inner, probing_sink); });
        // The pass records the new presence, lets go of that lock, then waits here.
        ASSERT_TRUE(eventually([&] { return !last_present(); }));
        // After 50 ms the pass is still running, blocked on the session lock.
        EXPECT_EQ(running.wait_for(50ms), std::future_status::timeout);
        EXPECT_TRUE(has_pending()) << "pending_send is taken only after the session";
    }
    // Leaving the block released the session lock, so the pass can finish.
    WatchOutcome outcome = running.get();
    EXPECT_TRUE(outcome.session_ended);
    EXPECT_FALSE(has_session());
    EXPECT_FALSE(has_pending());
    EXPECT_TRUE(locks_free_while_sending);
    // The probe thread is waited on here, before the locals it captured by reference go away.
    if (lock_probe.valid()) lock_probe.wait();
}

std::atomic<int> signals_caught{0};
// The handler only increments an atomic counter.
extern "C" void count_signal(int) { signals_caught.fetch_add(1); }

TEST(SleepWhole, SignalsDoNotShortenTheSleep) {
    struct sigaction action {}, old {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: every signal interrupts the sleep
    // The previous handler is kept in old and put back once the thread has joined.
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &old), 0);
    signals_caught = 0;

    constexpr auto duration = 300ms;
    std::atomic<bool> done{false};
    std::chrono::steady_clock::duration slept{};
    // The thread times a 300 ms sleep_whole. Meanwhile the main thread signals it every 5 ms until
    // it finishes, which is roughly 60 interruptions.
    std::thread sleeper([&] {
        const auto start = std::chrono::steady_clock::now();
        sleep_whole(duration);
        slept = std::chrono::steady_clock::now() - start;
        done = true;
    });
    // pthread_kill delivers the signal to the sleeping thread only.
    const pthread_t target = sleeper.native_handle();
    while (!done) {
        ::pthread_kill(target, SIGUSR2);
        std::this_thread::sleep_for(5ms);
    }
    sleeper.join();
    ::sigaction(SIGUSR2, &old, nullptr);

    EXPECT_GE(signals_caught.load(), 1);  // the sleep was interrupted at least once
    // Despite the interruptions, the total time slept reaches the full duration.
    EXPECT_GE(slept, duration);
}

}  // namespace
}  // namespace brisvane
