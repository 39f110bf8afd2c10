// prepare_send and confirm_send: the pending send's life through the real
// driver against a scripted node (locked, stale id, double confirmation, a
// failed preparation keeping the earlier review, lock and cancel), the
// stick pulled just before a confirmation, the review's age to the
// nanosecond on an injected clock, and the ids.
#include "commands/send.hpp"
#include "page_json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/wallet.hpp"
#include "driver_process.hpp"
#include "fake_node.hpp"
#include "recovery_phrases.hpp"
#include "temp_dir.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The first two accounts of the abandon_about phrase act as sender and recipient, so every
// review's from and to are known in advance.
const std::string kPhrase = abandon_about().phrase;
constexpr std::string_view kPassword = "send-password";
const std::string kSender = abandon_about().account(0).evm;
const std::string kRecipient = abandon_about().account(1).evm;

// These are the exact texts the driver renders for each refusal, and the tests compare against
// them verbatim.
const std::string kNothing = "Nothing to confirm";
const std::string kOutOfDate = "This review is out of date. Prepare the transaction again.";
const std::string kExpired = "Review expired (fees/nonce may have changed). Prepare it again.";
const std::string kLocked = "Signing is locked. Plug in your USB and unlock.";
const std::string kNoStick = "Paired USB is not connected.";

// A Sepolia node that prices a plain ETH transfer and takes any broadcast.
void script_sepolia(FakeNode &node) {
    // Each method gets one fixed answer whatever its params. An empty code result ("0x") is what a
    // node returns for an address that holds no contract.
    node.on("eth_getCode", json("0x"));
    node.on("eth_chainId", json("0xaa36a7"));
    node.on("eth_getTransactionCount", json("0x5"));
    node.on("eth_estimateGas", json("0x5208"));
    node.on("eth_getBlockByNumber", json{{"baseFeePerGas", "0x2540be400"}, {"number", "0x10"}});
    node.on("eth_maxPriorityFeePerGas", json("0x59682f00"));
    node.on("eth_getBalance", json("0xde0b6b3a7640000"));
    // The fake broadcast reply is short. The 66-character hash that confirm_send reports therefore
    // does not come from this answer.
    node.on("eth_sendRawTransaction", json("0x00"));
}

// with_amount copies kTransfer and changes only the amount, so each variant differs from the
// standard transfer in that one field.
const json kTransfer = {{"network", "sepolia"}, {"account", 0}, {"to", kRecipient}, {"amount", "0.01"}};

json with_amount(std::string amount) {
    json args = kTransfer;
    args["amount"] = std::move(amount);
    return args;
}

// Each test gets a fresh home folder, a fresh stick folder, a scripted node and a driver process
// whose environment points at all three.
class SendThroughDriver : public ::testing::Test {
protected:
    TempDir home;
    TempDir stick;
    FakeNode node;
    std::unique_ptr<DriverProcess> driver;

    void SetUp() override {
        script_sepolia(node);
        {
            ScopedEnv data_folder("BRISVANE_HOME", home.path());
            save_test_vault(kPhrase, kPassword, stick.path());
        }
        DriverProcess::Options options;
        options.env = with(minimal_environment(), {{"BRISVANE_HOME", home.path()},
                                                   {"BRISVANE_TEST_MOUNT", stick.path()},
                                                   {"BRISVANE_RPC_SEPOLIA", node.url()}});
        driver = std::make_unique<DriverProcess>(options);
    }

    // A review of kTransfer (or `args`); its id.
    uint64_t prepare(const json &args = kTransfer) {
        // On failure the error is recorded and 0 is returned, so the test carries on to its later
        // checks.
        DriverReply reply = driver->call("prepare_send", args);
        EXPECT_TRUE(reply.ok) << reply.error;
        if (!reply.ok) return 0;
        // A successful reply holds exactly two keys, id and review.
        EXPECT_EQ(reply.value.size(), 2u);
        EXPECT_EQ(reply.value["review"]["from"], kSender);
        EXPECT_EQ(reply.value["review"]["to"], kRecipient);
        EXPECT_TRUE(reply.value["id"].is_number_unsigned());
        const uint64_t id = reply.value["id"].get<uint64_t>();
        // Keeping ids below 2^53 lets a page that stores numbers as doubles hold them exactly.
        EXPECT_LT(id, uint64_t{1} << 53);
        return id;
    }

    // The failure message of a confirmation, or "" when it sent.
    std::string confirm(const json &id) {
        DriverReply reply = driver->call("confirm_send", {{"id", id}});
        // An empty string marks a confirmation that sent.
        return reply.ok ? "" : reply.error;
    }

    void unlock() {
        DriverReply reply = driver->call("unlock", {{"password", kPassword}});
        ASSERT_TRUE(reply.ok) << reply.error;
        ASSERT_EQ(reply.value["unlocked"], true);
    }

    // Broadcasts are counted from the requests the fake node received, so the count stays 0
    // whenever nothing reached the node.
    size_t broadcasts() const { return node.requests("eth_sendRawTransaction").size(); }
};

// A locked wallet still gets a review. Confirming it fails with kLocked, and that failed attempt
// removes the pending review, so the retry finds nothing.
TEST_F(SendThroughDriver, LockedWalletGetsAReviewButCannotConfirmIt) {
    const uint64_t id = prepare();
    EXPECT_EQ(confirm(id), kLocked);
    EXPECT_EQ(confirm(id), kNothing) << "the first attempt consumed it";
    EXPECT_EQ(broadcasts(), 0u);
}

TEST_F(SendThroughDriver, ConfirmingSendsOnceAndConsumes) {
    unlock();
    const uint64_t id = prepare();
    // The reply holds exactly hash and explorer_url. The hash is "0x" plus 64 hex digits, 66
    // characters in all, and the link appends it to the Sepolia explorer's tx path.
    DriverReply sent = driver->call("confirm_send", {{"id", id}});
    ASSERT_TRUE(sent.ok) << sent.error;
    ASSERT_EQ(sent.value.size(), 2u);
    const std::string hash = sent.value["hash"];
    EXPECT_EQ(hash.size(), 66u);
    EXPECT_EQ(sent.value["explorer_url"], "https://sepolia.etherscan.io/tx/" + hash);
    EXPECT_EQ(broadcasts(), 1u);

    EXPECT_EQ(confirm(id), kNothing);
    EXPECT_EQ(broadcasts(), 1u) << "a second confirmation sends nothing";
    // cancel_send with nothing pending still succeeds and returns null.
    DriverReply cancelled = driver->call("cancel_send");
    ASSERT_TRUE(cancelled.ok);
    EXPECT_TRUE(cancelled.value.is_null());
}

// A second prepare replaces the first review. Confirming the first id answers kOutOfDate and also
// drops the newer review, so the second id then gets kNothing.
TEST_F(SendThroughDriver, AStaleIdIsOutOfDateAndConsumesTheNewerReview) {
    unlock();
    const uint64_t first = prepare();
    const uint64_t second = prepare(with_amount("0.02"));
    ASSERT_NE(first, second);
    EXPECT_EQ(confirm(first), kOutOfDate);
    EXPECT_EQ(confirm(second), kNothing);
    EXPECT_EQ(broadcasts(), 0u);
}

TEST_F(SendThroughDriver, AFailedPreparationKeepsTheEarlierReview) {
    unlock();
    const uint64_t id = prepare();
    // Zero, a very large amount and text that is no number are each refused, and none of them
    // replaces the stored review.
    for (const json &bad : {with_amount("0"), with_amount("1000000"), with_amount("abc")}) {
        DriverReply refused = driver->call("prepare_send", bad);
        EXPECT_FALSE(refused.ok) << bad.dump();
    }
    // Arguments that do not fit are answered before anything is consumed.
    DriverReply unfit = driver->call("confirm_send", {{"id", "not a number"}});
    // An id that is not a number is refused before the pending review is touched, so the next
    // confirmation with the right id still sends.
    EXPECT_FALSE(unfit.ok);
    DriverReply sent = driver->call("confirm_send", {{"id", id}});
    ASSERT_TRUE(sent.ok) << sent.error;
    EXPECT_EQ(broadcasts(), 1u);
    // The single broadcast reached the node as an eth_sendRawTransaction JSON-RPC call.
    EXPECT_EQ(json::parse(node.requests("eth_sendRawTransaction").at(0).body)["method"], "eth_sendRawTransaction");
}

// lock drops the pending review just as cancel_send does. After either one, confirming the old id
// gets kNothing.
TEST_F(SendThroughDriver, LockAndCancelDropTheReview) {
    unlock();
    const uint64_t locked_away = prepare();
    ASSERT_TRUE(driver->call("lock").ok);
    EXPECT_EQ(confirm(locked_away), kNothing);

    unlock();
    const uint64_t cancelled = prepare();
    DriverReply reply = driver->call("cancel_send");
    ASSERT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_EQ(confirm(cancelled), kNothing);
    EXPECT_EQ(broadcasts(), 0u);
}

TEST_F(SendThroughDriver, TheIdSurvivesAPageThatKeepsNumbersAsDoubles) {
    unlock();
    const uint64_t id = prepare();
    // What such a page sends back: the number read as a double and written again.
    const double as_page_holds_it = static_cast<double>(id);
    // The cast back returns the same id, because every integer below 2^53 is exact as a double.
    ASSERT_EQ(static_cast<uint64_t>(as_page_holds_it), id);
    // JSON.stringify writes a whole double below 1e21 as plain digits.
    char digits[32];
    // %.0f prints the whole double with no fraction or exponent. That matches the digits
    // JSON.stringify writes, so the text parses back as an integer.
    std::snprintf(digits, sizeof digits, "%.0f", as_page_holds_it);
    const json sent_back = json::parse(digits);
    EXPECT_EQ(confirm(sent_back), "");
}

// The stick pulled after the review and before the stick watch noticed: the
// session is still there, the key file is not.
TEST(SendInProcess, StickPulledJustBeforeConfirming) {
    // The test pulls the stick after the review and before confirming. The confirmation then fails
    // with kNoStick and consumes the review, but the session stays. Plugging the stick back in
    // does not restore the review.
    PullableStickPlaces places;
    FakeNode node;
    script_sepolia(node);
    ScopedEnv rpc("BRISVANE_RPC_SEPOLIA", node.url());
    save_test_vault(kPhrase, kPassword, places.stick);
    Inner inner;
    ASSERT_TRUE(unlock_blocking(inner, kPassword));

    const auto review = prepare_send_blocking(inner, "sepolia", 0, kRecipient, "0.01", std::nullopt);
    ASSERT_TRUE(review) << review.error().render();
    places.pull();
    const auto sent = confirm_send_blocking(inner, review->id);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().render(), kNoStick);
    // The failed confirmation has still consumed the pending review.
    EXPECT_FALSE(inner.pending_send.lock()->has_value());
    EXPECT_TRUE(inner.session.lock()->has_value()) << "ending the session is the stick watch's job";
    EXPECT_TRUE(node.requests("eth_sendRawTransaction").empty());

    places.plug();
    // With the review already gone, the same id gets kNothing even though the stick is back.
    const auto again = confirm_send_blocking(inner, review->id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().render(), kNothing);
}

// Clocks at fixed distances from the start of the steady clock's epoch.
MonotonicInstant at_start() { return MonotonicInstant{}; }
// Each clock returns a fixed instant measured from MonotonicInstant{}. A review created at_start
// is therefore exactly that old, and before_start reads 5 s before its creation.
MonotonicInstant at_119s() { return MonotonicInstant{} + 119s + 999'999'999ns; }
MonotonicInstant at_120s() { return MonotonicInstant{} + 120s; }
MonotonicInstant at_120s_1ns() { return MonotonicInstant{} + 120s + 1ns; }
MonotonicInstant at_121s() { return MonotonicInstant{} + 121s; }
MonotonicInstant before_start() { return MonotonicInstant{} - 5s; }

// An age of up to exactly 120 s passes the age check and reaches the session check, which answers
// kLocked because this Inner has no session. From 120 s + 1 ns on, the answer is kExpired. A
// negative age counts as none, and every case consumes the review.
TEST(ReviewAge, ExpiresOneNanosecondAfter120Seconds) {
    struct Case { MonotonicClock now; std::string expected; };
    const Case cases[] = {
        {at_start, kLocked},  {at_119s, kLocked},      {at_120s, kLocked},
        {before_start, kLocked}, {at_120s_1ns, kExpired}, {at_121s, kExpired},
    };
    for (const auto &c : cases) {
        Inner inner;  // no session: an accepted age ends at the session check
        inner.pending_send.lock()->emplace(PendingSend{77, at_start()});
        const auto sent = confirm_send_blocking(inner, 77, c.now);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().render(), c.expected) << (c.now() - at_start()).count() << " ns";
        EXPECT_FALSE(inner.pending_send.lock()->has_value());
    }
    // review_expired(created, now) is true only when now − created exceeds 120 s. For example, 120
    // s gives false and 120 s + 1 ns gives true.
    EXPECT_FALSE(review_expired(at_start(), at_120s()));
    EXPECT_TRUE(review_expired(at_start(), at_120s_1ns()));
    EXPECT_FALSE(review_expired(at_120s_1ns(), at_start())) << "a clock reading earlier is no time at all";
}

TEST(ReviewAge, AStaleIdIsReportedBeforeTheAge) {
    Inner inner;
    inner.pending_send.lock()->emplace(PendingSend{77, at_start()});
    // Id 78 against a stored 77 at 121 s answers kOutOfDate rather than kExpired, so the id is
    // checked before the age.
    const auto sent = confirm_send_blocking(inner, 78, at_121s);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().render(), kOutOfDate);
}

// prepare_send_blocking stamps the stored review with the clock it is given, here at_120s.
// Confirming at 121 s is therefore one second old, which passes the age check and fails at the
// session check with kLocked.
TEST(ReviewAge, TheStoredReviewIsTakenOnThePreparingClock) {
    FakeNode node;
    script_sepolia(node);
    WalletPlaces places;
    ScopedEnv rpc("BRISVANE_RPC_SEPOLIA", node.url());
    write_test_vault(places.home.path(), test_vault(test_wallet_id));
    // Nothing is unlocked here, so this Inner has no session.
    Inner inner;
    const auto review = prepare_send_blocking(inner, "sepolia", 0, kRecipient, "0.01", std::nullopt, at_120s);
    ASSERT_TRUE(review) << review.error().render();
    {
        auto pending = inner.pending_send.lock();
        ASSERT_TRUE(pending->has_value());
        EXPECT_EQ((*pending)->id, review->id);
        EXPECT_EQ((*pending)->created, at_120s());
        EXPECT_EQ((*pending)->prepared.review, review->review);
    }
    const auto sent = confirm_send_blocking(inner, review->id, at_121s);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().render(), kLocked) << "one second old";
}

TEST(ReviewIds, BelowTwoToThe53AndSpreadOverThatRange) {
    uint64_t seen_high = 0;
    // Each of the 2000 ids must be below 2^53 and exact as a double. OR-ing them together must set
    // all 53 low bits, which shows the ids spread over the whole range.
    for (int i = 0; i < 2000; ++i) {
        const uint64_t id = new_review_id();
        EXPECT_LT(id, uint64_t{1} << 53);
        EXPECT_EQ(static_cast<uint64_t>(static_cast<double>(id)), id);
        seen_high |= id;
    }
    EXPECT_EQ(seen_high, (uint64_t{1} << 53) - 1) << "every one of the 53 bits turns up";
}

TEST(PrepareSendJson, IdThenTheReview) {
    PrepareSendResult result;
    // 9007199254740991 is 2^53 − 1, the largest id allowed. It must be written as plain digits,
    // ahead of the review.
    result.id = 9007199254740991;
    result.review.network = "sepolia";
    const auto text = prepare_send_json(result.id, result.review);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with(R"({"id":9007199254740991,"review":{"network":"sepolia","network_name":)")) << *text;
    // send_result_json writes hash and then explorer_url, in that order and with nothing else.
    const auto sent = send_result_json({"0xab", "https://x/tx/0xab"});
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, R"({"hash":"0xab","explorer_url":"https://x/tx/0xab"})");
}

}  // namespace
}  // namespace brisvane
