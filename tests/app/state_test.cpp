#include "frame/frame.hpp"
#include "service/service.hpp"
#include "service/state.hpp"
#include "stack_thread.hpp"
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
                if (!changed.wait_for(guard, std::chrono::seconds(20), [&] { return running >= 5; }))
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

TEST(Dispatch, AnUnknownNameStillWipesTheArguments) {
    auto service = make_service_with(rows, nullptr);
    nlohmann::json args = {{"password", std::string(40, 'p')}, {"nested", {{"phrase", "abandon ability"}}}};
    const std::string &password = args["password"].get_ref<const std::string &>();
    const char *old_bytes = password.data();
    const size_t capacity = password.capacity();
    EXPECT_FALSE(dispatch_command(*service, "Unlock", std::move(args), [](Reply) {}));
    // Not taken: the caller still holds the object, every string emptied.
    EXPECT_EQ(args["password"], "");
    EXPECT_EQ(args["nested"]["phrase"], "");
    for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(old_bytes[i], '\0') << i;
}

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
    ASSERT_TRUE(answered.wait_for(guard, std::chrono::seconds(20), [&] { return answered_on.has_value(); }));
    EXPECT_NE(*answered_on, std::this_thread::get_id());
}

TEST(Arguments, EveryStringOfTheObjectIsWiped) {
    nlohmann::json args = {{"password", std::string(40, 'p')}, {"nested", {{"phrase", "abandon ability"}}},
                           {"list", {"one", 2}}};
    std::string &password = args["password"].get_ref<std::string &>();
    const char *old_bytes = password.data();
    const size_t capacity = password.capacity();
    arg::wipe_strings(args);
    EXPECT_EQ(args["password"], "");
    EXPECT_EQ(args["nested"]["phrase"], "");
    EXPECT_EQ(args["list"][0], "");
    EXPECT_EQ(args["list"][1], 2);
    for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(old_bytes[i], '\0');
}

// An argument object built in process may nest deeper than any thread's
// stack would allow a walk that recurses once per level.
TEST(Arguments, StringsAreWipedAtAnyDepth) {
    constexpr size_t levels = 100'000;
    // Level 0 is the innermost array; every 1000th holds a string beside it.
    nlohmann::json args = nlohmann::json::array({std::string(40, 'p')});
    const std::string &innermost = args[0].get_ref<const std::string &>();
    const char *old_bytes = innermost.data();
    const size_t capacity = innermost.capacity();
    for (size_t level = 1; level < levels; ++level) {
        nlohmann::json outer = nlohmann::json::array();
        outer.push_back(std::move(args));
        if (level % 1000 == 0) outer.push_back("phrase " + std::to_string(level));
        args = std::move(outer);
    }
    nlohmann::json object = nlohmann::json::object();
    object["list"] = std::move(args);
    run_with_stack(kSmallestThreadStack, [&] { arg::wipe_strings(object); });
    size_t strings = 0, wiped = 0;
    const nlohmann::json *at = &object["list"];
    while (at->is_array() && !at->empty()) {
        for (const auto &element : *at)
            if (element.is_string()) {
                ++strings;
                wiped += element.get_ref<const std::string &>().empty();
            }
        at = &(*at)[0];
    }
    EXPECT_EQ(strings, levels / 1000);
    EXPECT_EQ(wiped, strings);
    for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(old_bytes[i], '\0') << i;
}

TEST(Arguments, SecretTextMovesIntoAWipedBufferAndClearsTheSource) {
    nlohmann::json args = {{"password", "hunter2hunter2"}};
    auto read = arg::secret_text("password").read(args, "unlock");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->view(), "hunter2hunter2");
    EXPECT_EQ(args["password"], "");
}

}  // namespace
}  // namespace brisvane
