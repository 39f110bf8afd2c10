// The program's own driver, as the end-to-end tests will use it.
#include <gtest/gtest.h>

#include "driver_process.hpp"
#include "json_nesting.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

// The next line that is not an event.
std::optional<json> next_reply(DriverProcess &driver) {
    for (;;) {
        auto line = driver.next_line();
        if (!line || !line->contains("event")) return line;
    }
}

TEST(Driver, UnknownCommandsGetTheNotFoundMessage) {
    DriverProcess driver;
    for (const char *name : {"Lock", "GET_STATUS", "no_such_command"}) {
        DriverReply reply = driver.call(name);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, "command " + std::string(name) + " not found");
    }
}

TEST(Driver, ServesUntilEndOfInputAndExitsWithZero) {
    DriverProcess driver;
    driver.send_line("{ not json");
    auto line = driver.next_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE((*line)["id"].is_null());
    EXPECT_EQ((*line)["err"], "invalid request: not valid JSON");
    driver.close_input();
    auto status = driver.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
}

TEST(Driver, ARequestLineWithANulByteIsNotJson) {
    DriverProcess driver;
    const std::string nul(1, '\0');
    const std::string request = R"({"id":1,"cmd":"get_status","args":{}})";
    for (const std::string &line : {request + nul + "junk", request + " " + nul, nul + request}) {
        driver.send_line(line);
        auto reply = driver.next_line();
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE((*reply)["id"].is_null()) << reply->dump();
        EXPECT_EQ((*reply)["err"], "invalid request: not valid JSON");
    }
    // The same request without the NUL is served.
    driver.send_line(request);
    auto served = driver.next_line();
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ((*served)["id"], 1);
    EXPECT_TRUE(served->contains("ok")) << served->dump();
}

// A line nested 10^3, 10^5 or 10^6 levels deep (about 2 MB) is answered once,
// as a text that is no JSON, and the driver goes on serving.
TEST(Driver, DeeplyNestedLinesAreRefusedOnceAndServingGoesOn) {
    DriverProcess driver;
    for (size_t levels : {size_t{1'000}, size_t{100'000}, size_t{1'000'000}}) {
        driver.send_line(R"({"id":"deep","cmd":"get_status","args":{"a":)" + nested_text(levels) + "}}");
        auto refused = next_reply(driver);
        ASSERT_TRUE(refused.has_value()) << levels << " levels: no answer";
        EXPECT_EQ(*refused, json::parse(R"({"id":null,"err":"invalid request: not valid JSON"})")) << levels;
        DriverReply served = driver.call("get_networks");
        ASSERT_TRUE(served.ok) << levels << " levels: " << served.error;
        EXPECT_EQ(served.value.size(), 11u);
    }
    driver.close_input();
    auto status = driver.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_FALSE(next_reply(driver).has_value()) << "a line was answered twice";
}

// A line nested as deep as the reader goes (128 levels in the id and in the
// arguments of a command that runs on the blocking pool) is served, its id
// echoed as sent; one level more is refused.
TEST(Driver, ALineNestedToTheLimitIsServed) {
    DriverProcess driver;
    const std::string args = R"({"network":"no-such-net","account":0,"a":)" + nested_text(126) + "}";
    driver.send_line(R"({"id":)" + nested_text(127) + R"(,"cmd":"get_balances","args":)" + args + "}");
    auto served = next_reply(driver);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ((*served)["id"], json::parse(nested_text(127)));
    ASSERT_TRUE(served->contains("err")) << driver.transcript().back().substr(0, 300);
    EXPECT_FALSE((*served)["err"].get<std::string>().starts_with("invalid")) << (*served)["err"];

    driver.send_line(R"({"id":)" + nested_text(128) + R"(,"cmd":"get_balances","args":)" + args + "}");
    auto refused = next_reply(driver);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, json::parse(R"({"id":null,"err":"invalid request: not valid JSON"})"));
}

}  // namespace
}  // namespace brisvane
