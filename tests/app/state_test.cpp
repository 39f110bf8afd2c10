#include "frame/frame.hpp"
#include "service/service.hpp"
#include "service/state.hpp"
#include "child_process.hpp"
#include "patience.hpp"
#include "wallet_places.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>

namespace brisvane {
namespace {

TEST(Session, DropWipesTheSeedAndEmptiesTheSlot) {
    std::optional<Session> slot;
    EXPECT_FALSE(drop_session(slot));

    slot.emplace("wallet-1", filled_seed(0xA5));
    const uint8_t *seed_bytes = slot->seed.data();
    EXPECT_EQ(seed_bytes[0], 0xA5);
    EXPECT_TRUE(drop_session(slot));
    EXPECT_FALSE(slot.has_value());
    // The optional keeps its storage in place: the seed bytes are zero now.
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(seed_bytes[i], 0) << i;
}

TEST(Inner, StartsEmpty) {
    Inner inner;
    EXPECT_FALSE(inner.session.lock()->has_value());
    EXPECT_FALSE(inner.pending_send.lock()->has_value());
    EXPECT_FALSE(*inner.last_usb_present.lock());
}

TEST(Locked, AHolderThatThrowsReleasesTheLockAndKeepsItsChanges) {
    Inner inner;
    try {
        auto session = inner.session.lock();
        session->emplace("left", filled_seed(1));
        throw std::runtime_error("failed while holding");
    } catch (const std::runtime_error &) {
    }
    // Another thread takes it as usual.
    std::string seen;
    std::thread other([&] {
        auto session = inner.session.lock();
        seen = (*session)->wallet_id;
        drop_session(*session);
    });
    other.join();
    EXPECT_EQ(seen, "left");
    EXPECT_FALSE(inner.session.lock()->has_value());
}

TEST(BlockingPool, RunsTasksAtTheSameTime) {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool all_met = true;
    {
        BlockingPool pool;
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(pool.submit([&] {
                std::unique_lock guard(mutex);
                ++running;
                changed.notify_all();
                if (!changed.wait_for(guard, kPatience, [&] { return running >= 5; }))
                    all_met = false;
            }));
        }
    }  // joins
    EXPECT_EQ(running, 5);
    EXPECT_TRUE(all_met);
}

TEST(BlockingPool, BeyondItsLimitTasksWaitAndAllRun) {
    std::atomic<int> running{0}, most{0}, done{0};
    {
        BlockingPool pool(2);
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(pool.submit([&] {
                int now = ++running;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                --running;
                ++done;
            }));
        }
    }
    EXPECT_EQ(done.load(), 12);
    EXPECT_LE(most.load(), 2);
}

TEST(BlockingPool, AThrowingTaskDoesNotEndItsThread) {
    std::atomic<int> done{0};
    {
        BlockingPool pool(1);
        ASSERT_TRUE(pool.submit([] { throw std::runtime_error("task broke"); }));
        ASSERT_TRUE(pool.submit([&] { ++done; }));
    }
    EXPECT_EQ(done.load(), 1);
}

// In-process checks of dispatch_command that the driver cannot see.
CommandResult answer_null(Call &) { return std::string("null"); }
const CommandRow rows[] = {{"get_it", Runs::main_thread, answer_null}, {"get_it_later", Runs::blocking_pool, answer_null}};

TEST(Dispatch, UnknownNameReturnsFalseWithoutResponding) {
    auto service = make_service_with(rows, nullptr);
    int responses = 0;
    EXPECT_FALSE(dispatch_command(*service, "Get_it", nlohmann::json::object(), [&](Reply) { ++responses; }));
    EXPECT_EQ(responses, 0);
}

// The argument object is a SecretJson: whatever a command leaves of it is
// wiped as it is released. A probe process looks at every heap block given
// back and names each secret it finds in one.
void expect_no_secret_released(const std::string &probe_mode) {
    ChildOptions options;
    options.program = test_program_path("freed_secret_probe");
    options.args = {probe_mode};
    const ProgramRun run = run_program(options);
    EXPECT_TRUE(run.status.exited && run.status.code == 0) << run.output;
    EXPECT_EQ(run.output, "done\n");
}

// Through the front door with the name "Unlock": a password long and short
// and a phrase one level down, none of them read.
TEST(Dispatch, AnUnknownNameStillWipesTheArguments) { expect_no_secret_released("unknown-name"); }

TEST(Dispatch, InlineAnswersBeforeReturningAsyncAnswersOnAnotherThread) {
    auto service = make_service_with(rows, nullptr);
    std::optional<Reply> inline_reply;
    EXPECT_TRUE(dispatch_command(*service, "get_it", nlohmann::json::object(),
                                 [&](Reply r) { inline_reply = std::move(r); }));
    ASSERT_TRUE(inline_reply.has_value());
    EXPECT_EQ(**inline_reply, "null");

    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::thread::id> answered_on;
    EXPECT_TRUE(dispatch_command(*service, "get_it_later", nlohmann::json::object(), [&](Reply) {
        std::lock_guard guard(mutex);
        answered_on = std::this_thread::get_id();
        answered.notify_all();
    }));
    std::unique_lock guard(mutex);
    ASSERT_TRUE(answered.wait_for(guard, kPatience, [&] { return answered_on.has_value(); }));
    EXPECT_NE(*answered_on, std::this_thread::get_id());
}

// A password long and short, a phrase one level down and a string in a
// list: one read, the rest left, a copy made and its members replaced.
TEST(Arguments, EveryStringOfTheObjectIsWiped) { expect_no_secret_released("arguments"); }

// An argument object built in process may nest deeper than any thread's
// stack would allow a walk that recurses once per level: 100000 levels with
// a string every 1000, released on a thread with the smallest stack.
TEST(Arguments, StringsAreWipedAtAnyDepth) { expect_no_secret_released("deep-arguments"); }

TEST(Arguments, SecretTextMovesIntoAWipedBufferAndClearsTheSource) {
    SecretJson args = {{"password", "hunter2hunter2"}};
    auto read = arg::secret_text("password").read(args, "unlock");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->view(), "hunter2hunter2");
    EXPECT_EQ(args["password"], "");
}

}  // namespace
}  // namespace brisvane
