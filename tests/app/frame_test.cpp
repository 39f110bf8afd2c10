// The command frame as the front end meets it: through the window-less
// driver, built with commands that exist only for these tests.
#include <gtest/gtest.h>

#include <algorithm>

#include "child_process.hpp"
#include "driver_process.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

// The driver started here is the test build that carries commands such as echo_args and
// rendezvous; every Frame test talks to it through DriverProcess.
DriverProcess::Options test_driver() {
    DriverProcess::Options options;
    options.program = test_program_path("frame_test_driver");
    return options;
}

// A full set of arguments that echo_args accepts. Tests change one key at a time, so any error
// reported can only come from that key; "small" and "big" cover the two unsigned widths.
json valid_echo_args() {
    return {{"text", "hello"}, {"flag", true}, {"small", 7}, {"big", 8}, {"note", "n"}};
}

class Frame : public ::testing::Test {
protected:
    // gtest builds a new fixture for each TEST_F, so each test constructs its own DriverProcess
    // from test_driver.
    DriverProcess driver{test_driver()};
};

TEST_F(Frame, ArgumentsThatFitAreReadAndExtraKeysIgnored) {
    json args = valid_echo_args();
    // The largest value of each width: 2^32−1 for "small" and 2^64−1 for "big". One more than
    // either is refused in ArgumentsThatDoNotFitGetTheArgumentError.
    args["small"] = 4294967295u;
    args["big"] = 18446744073709551615u;
    args["unused"] = {1, 2, 3};
    // The inline and async forms of the command must read arguments the same way.
    for (const char *cmd : {"echo_args", "echo_args_async"}) {
        DriverReply reply = driver.call(cmd, args);
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value, json::parse(R"({"text":"hello","flag":true,"small":4294967295,)"
                                           R"("big":18446744073709551615,"note":"n"})"));
    }
    // The result text keeps the handler's key order, without white space.
    const std::string &raw = driver.transcript().back();
    // The last transcript line is the raw reply to echo_args_async, the final call of the loop.
    EXPECT_NE(raw.find(R"("ok":{"text":"hello","flag":true,"small":4294967295,)"), std::string::npos) << raw;
}

TEST_F(Frame, OptionalTextIsAbsentWhenMissingOrNull) {
    json missing = valid_echo_args();
    missing.erase("note");
    json null_note = valid_echo_args();
    null_note["note"] = nullptr;
    // Both kinds of absence, an erased key and an explicit null, must give the same reply.
    for (const json &args : {missing, null_note}) {
        DriverReply reply = driver.call("echo_args", args);
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_TRUE(reply.value["note"].is_null());
    }
}

TEST_F(Frame, ArgumentsThatDoNotFitGetTheArgumentError) {
    struct Case {
        const char *key;
        std::string value;  // JSON text; empty: the key is left out
        std::string error;
    };
    const std::string prefix = "invalid args for command echo_args: ";
    // Expected texts show each value as the JSON reader holds it: 1e3 reads as a float and is
    // shown as 1000.0, and 18446744073709551616, one past the largest u64, reads as a double,
    // 1.8446744073709552e+19.
    const Case cases[] = {
        {"big", "12.5", R"("big" must be an unsigned 64-bit integer, got 12.5)"},
        {"big", "-12", R"("big" must be an unsigned 64-bit integer, got -12)"},
        {"big", "1e3", R"("big" must be an unsigned 64-bit integer, got 1000.0)"},
        {"big", R"("0")", R"("big" must be an unsigned 64-bit integer, got "0")"},
        {"big", "18446744073709551616", R"("big" must be an unsigned 64-bit integer, got 1.8446744073709552e+19)"},
        {"big", "null", R"("big" must be an unsigned 64-bit integer, got null)"},
        {"small", "4294967296", R"("small" must be an unsigned 32-bit integer, got 4294967296)"},
        {"small", "-1", R"("small" must be an unsigned 32-bit integer, got -1)"},
        {"small", "true", R"("small" must be an unsigned 32-bit integer, got true)"},
        {"text", "5", R"("text" must be a string, got 5)"},
        {"text", "null", R"("text" must be a string, got null)"},
        {"text", "", R"("text" is missing)"},
        {"flag", R"("true")", R"("flag" must be true or false, got "true")"},
        {"flag", "1", R"("flag" must be true or false, got 1)"},
        {"note", "[]", R"("note" must be a string or null, got an array)"},
    };
    // Each case starts from the valid set and changes only c.key, either erasing it or setting the
    // parsed JSON text.
    for (const auto &c : cases) {
        json args = valid_echo_args();
        if (c.value.empty())
            args.erase(c.key);
        else
            args[c.key] = json::parse(c.value);
        for (const char *cmd : {"echo_args", "echo_args_async"}) {
            DriverReply reply = driver.call(cmd, args);
            EXPECT_FALSE(reply.ok) << cmd << " " << c.key << "=" << c.value;
            std::string expected = prefix + c.error;
            // find hits the command name inside the prefix, and the 9 characters replaced are
            // exactly "echo_args". The expected text becomes "invalid args for command
            // echo_args_async: ...".
            if (std::string_view(cmd) == "echo_args_async")
                expected.replace(expected.find("echo_args"), 9, "echo_args_async");
            EXPECT_EQ(reply.error, expected) << cmd << " " << c.key << "=" << c.value;
        }
    }
}

// Two faults at once: "big" is bad and "text" is missing. Only "text" is reported, so the handler
// reads "text" before "big" and stops at the first fault.
TEST_F(Frame, FirstBadArgumentInReadingOrderIsReported) {
    json args = valid_echo_args();
    args["big"] = 12.5;
    args.erase("text");
    DriverReply reply = driver.call("echo_args", args);
    EXPECT_EQ(reply.error, R"(invalid args for command echo_args: "text" is missing)");
}

// A proper name with no arguments answers null. Case changes, padding, a suffix or the empty name
// each get "command <name> not found"; for "" that text holds two spaces.
TEST_F(Frame, NamesMatchExactly) {
    DriverReply proper = driver.call("lock");
    ASSERT_TRUE(proper.ok) << proper.error;
    EXPECT_TRUE(proper.value.is_null());
    for (const char *name : {"Lock", "LOCK", "lock ", " lock", "lockx", ""}) {
        DriverReply reply = driver.call(name);
        EXPECT_FALSE(reply.ok) << name;
        EXPECT_EQ(reply.error, "command " + std::string(name) + " not found");
    }
}

// The error chain is rendered from outer to inner step, joined by ": ".
TEST_F(Frame, FailuresArriveAsTheRenderedChain) {
    DriverReply reply = driver.call("fail_with_chain");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "outer step: middle step: inner cause");
}

TEST_F(Frame, AsyncRepliesComeInTheOrderTheyFinish) {
    // The first body ends only once a second one meets it, and that one is
    // sent only after the replies to the two requests behind the first.
    const int64_t first = driver.send("rendezvous", {{"count", 2}});
    // "sleep" with 0 ms ends at once, and echo_args answers without waiting on the blocked
    // rendezvous.
    const int64_t fast = driver.send("sleep", {{"ms", 0}, {"tag", "fast"}});
    const int64_t inline_id = driver.send("echo_args", valid_echo_args());
    std::vector<int64_t> order;
    // Only two replies are read, because the first rendezvous cannot answer yet. Their order
    // between themselves is not fixed, so the ids are sorted before comparing.
    for (int i = 0; i < 2; ++i) {
        auto line = driver.next_line();
        ASSERT_TRUE(line.has_value()) << "no reply while the first request runs";
        order.push_back((*line)["id"].get<int64_t>());
        if ((*line)["id"] == fast) {
            EXPECT_EQ((*line)["ok"], "fast");
        }
    }
    std::ranges::sort(order);
    EXPECT_EQ(order, (std::vector<int64_t>{fast, inline_id}));
    // This second rendezvous with count 2 meets the first, so both can now reply true.
    const int64_t second = driver.send("rendezvous", {{"count", 2}});
    for (int64_t id : {first, second}) {
        DriverReply met = driver.reply(id);
        ASSERT_TRUE(met.ok) << met.error;
        EXPECT_EQ(met.value, true) << id;
    }
}

TEST_F(Frame, SeveralAsyncBodiesRunAtOnce) {
    // Each call waits until all four are running together.
    std::vector<int64_t> ids;
    // With count 4 each body waits for four running at once. If bodies ran one at a time, no reply
    // would ever come.
    for (int i = 0; i < 4; ++i) ids.push_back(driver.send("rendezvous", {{"count", 4}}));
    for (int64_t id : ids) {
        DriverReply reply = driver.reply(id);
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value, true);
    }
}

// fail_holding_session throws while it holds the session lock, and the throw is reported as "task
// failed: " plus its message.
TEST_F(Frame, AThrowingBodyIsATaskFailureAndItsLockStaysUsable) {
    DriverReply failed = driver.call("fail_holding_session");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "task failed: boom");

    // The next holder of the same lock proceeds and sees what the failed one left.
    DriverReply seen = driver.call("session_wallet");
    ASSERT_TRUE(seen.ok) << seen.error;
    EXPECT_EQ(seen.value, "left-by-failure");

    // After "lock" the session is gone, so session_wallet reads null instead of the value left by
    // the failure.
    ASSERT_TRUE(driver.call("lock").ok);
    DriverReply after_lock = driver.call("session_wallet");
    ASSERT_TRUE(after_lock.ok) << after_lock.error;
    EXPECT_TRUE(after_lock.value.is_null());
}

TEST_F(Frame, AThrowingInlineBodyDoesNotStopTheService) {
    // A throw in an inline body gets the same "task failed" wrapping, and the following echo_args
    // shows requests are still served.
    DriverReply failed = driver.call("throw_inline");
    EXPECT_EQ(failed.error, "task failed: inline body broke");
    EXPECT_TRUE(driver.call("echo_args", valid_echo_args()).ok);
}

// A body that runs out of memory, inline or on the pool, is answered as the
// front door answers a request it found no memory for; it was once a task
// failure, "task failed: std::bad_alloc".
TEST_F(Frame, ABodyThatRunsOutOfMemoryAnswersOutOfMemory) {
    // Inline and pool forms are both checked. After each one, a plain echo_args must still
    // succeed.
    for (const char *cmd : {"run_out_of_memory", "run_out_of_memory_async"}) {
        DriverReply failed = driver.call(cmd);
        EXPECT_FALSE(failed.ok) << cmd;
        EXPECT_EQ(failed.error, "out of memory") << cmd;
        EXPECT_TRUE(driver.call("echo_args", valid_echo_args()).ok) << cmd;
    }
}

TEST_F(Frame, SecretArgumentLeavesNothingInTheArgumentObject) {
    // "correct horse battery" is 21 characters. left_in_args being empty shows that reading the
    // secret leaves an empty string in the argument object.
    DriverReply reply = driver.call("secret_probe", {{"password", "correct horse battery"}, {"label", "x"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["length"], 21);
    EXPECT_EQ(reply.value["left_in_args"], "");

    // A secret of the wrong type is described, never echoed.
    DriverReply wrong = driver.call("secret_probe", {{"password", 123456789}, {"label", "x"}});
    // The error names only the type, "a number"; 123456789 never appears in it.
    EXPECT_EQ(wrong.error, R"(invalid args for command secret_probe: "password" must be a string, got a number)");
}

// The service's own names go out as they are; any other name as a JSON string.
TEST_F(Frame, EventsAreWholeLines) {
    // Each pair is an event name and the exact line expected for it in the transcript.
    const std::pair<std::string, std::string> events[] = {
        {"wallet-state", R"({"event":"wallet-state","payload":null})"},
        {"a \"quoted\" name", R"({"event":"a \"quoted\" name","payload":null})"},
    };
    for (const auto &[name, line] : events) {
        ASSERT_TRUE(driver.call("emit_event", {{"name", name}}).ok);
        // Waiting for the event makes sure its line has arrived before the transcript is searched.
        EXPECT_TRUE(driver.wait_for_event(name)) << name;
        const auto &lines = driver.transcript();
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

TEST_F(Frame, MalformedRequestsAreAnsweredAndServingGoesOn) {
    struct Case {
        std::string line, reply;
    };
    // A line that is not a JSON object gets id null. Once an id can be read it is echoed back
    // whatever its type, even the string "a".
    const Case cases[] = {
        {"this is not json", R"({"id":null,"err":"invalid request: not valid JSON"})"},
        {"[1,2]", R"({"id":null,"err":"invalid request: not a JSON object"})"},
        {R"({"id":41})", R"({"id":41,"err":"invalid request: \"cmd\" must be a string"})"},
        {R"({"id":"a","cmd":7})", R"({"id":"a","err":"invalid request: \"cmd\" must be a string"})"},
        {R"({"id":42,"cmd":"lock","args":[]})", R"({"id":42,"err":"invalid request: \"args\" must be an object"})"},
    };
    for (const auto &c : cases) {
        driver.send_line(c.line);
        // next_line reads the reply into the transcript, and the test then compares the raw text.
        auto line = driver.next_line();
        ASSERT_TRUE(line.has_value()) << c.line;
        EXPECT_EQ(driver.transcript().back(), c.reply);
    }
    // A request without args, or with null args, reads as one with an empty
    // object, as it does from the window's bridge.
    driver.send_line(R"({"id":43,"cmd":"lock"})");
    DriverReply reply = driver.reply(43);
    EXPECT_TRUE(reply.ok) << reply.error;
    // An explicit null for args is accepted the same way as a missing one.
    driver.send_line(R"({"id":44,"cmd":"lock","args":null})");
    reply = driver.reply(44);
    EXPECT_TRUE(reply.ok) << reply.error;
}

TEST_F(Frame, EndOfInputWaitsForEveryReplyThenExitsCleanly) {
    // Two slow sleeps of 800 ms and 400 ms and one inline request are still pending when input is
    // closed right after.
    const int64_t a = driver.send("sleep", {{"ms", 800}, {"tag", "a"}});
    const int64_t b = driver.send("sleep", {{"ms", 400}, {"tag", "b"}});
    const int64_t c = driver.send("echo_args", valid_echo_args());
    driver.close_input();
    // The driver must finish all three requests, then exit normally with code 0 and close its
    // output.
    auto status = driver.wait_exit();
    ASSERT_TRUE(status.has_value()) << "the driver did not exit";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(driver.output_ended());
    // Every reply was written before the output closed.
    EXPECT_EQ(driver.reply(a, std::chrono::seconds(1)).value, "a");
    EXPECT_EQ(driver.reply(b, std::chrono::seconds(1)).value, "b");
    EXPECT_TRUE(driver.reply(c, std::chrono::seconds(1)).ok);
}

}  // namespace
}  // namespace brisvane
