// The program's own driver, as the end-to-end tests will use it.
#include <gtest/gtest.h>

#include "driver_process.hpp"

namespace brisvane {
namespace {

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

}  // namespace
}  // namespace brisvane
