// The one request reader both front ends use: the window's bridge and the
// window-less driver must take every text the same way.
#include "frame/request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brisvane {
namespace {

using nlohmann::json;

TEST(ParseRequest, FormsAndFaultsInCheckOrder) {
    struct Case {
        std::string text;
        std::optional<RequestFault> fault;  // none: a request
        json id;
        json args;  // of a request
    };
    const Case cases[] = {
        {"this is not json", RequestFault::not_json, nullptr, {}},
        {"{\"cmd\":\"lock\"", RequestFault::not_json, nullptr, {}},
        {"[1,2]", RequestFault::not_object, nullptr, {}},
        {R"("lock")", RequestFault::not_object, nullptr, {}},
        {R"({"id":41})", RequestFault::cmd_not_string, 41, {}},
        {R"({"id":"a","cmd":7})", RequestFault::cmd_not_string, "a", {}},
        {R"({"id":42,"cmd":"lock","args":[]})", RequestFault::args_not_object, 42, {}},
        {R"({"cmd":"lock","args":"x"})", RequestFault::args_not_object, nullptr, {}},
        {R"({"cmd":"lock","args":7})", RequestFault::args_not_object, nullptr, {}},
        // A missing or null "args" is the empty object (the page sends null
        // for a command called without arguments).
        {R"({"id":43,"cmd":"lock"})", std::nullopt, 43, json::object()},
        {R"({"cmd":"lock","args":null})", std::nullopt, nullptr, json::object()},
        {R"({"cmd":"lock","args":{"a":[1,"b"]},"other":true})", std::nullopt, nullptr, {{"a", {1, "b"}}}},
        {R"({"id":{"n":[1]},"cmd":"","args":{}})", std::nullopt, {{"n", {1}}}, json::object()},
    };
    for (const auto &c : cases) {
        ParsedRequest parsed = parse_request(c.text);
        EXPECT_EQ(parsed.id, c.id) << c.text;
        if (c.fault) {
            ASSERT_FALSE(parsed.request) << c.text;
            EXPECT_EQ(parsed.request.error(), *c.fault) << c.text;
        } else {
            ASSERT_TRUE(parsed.request) << c.text;
            EXPECT_EQ(parsed.request->args, c.args) << c.text;
        }
    }
    ParsedRequest named = parse_request(R"({"cmd":"get_status"})");
    ASSERT_TRUE(named.request);
    EXPECT_EQ(named.request->cmd, "get_status");
}

TEST(ParseRequest, FaultTextsAsTheDriverWritesThem) {
    EXPECT_EQ(request_fault_text(RequestFault::not_json), "not valid JSON");
    EXPECT_EQ(request_fault_text(RequestFault::not_object), "not a JSON object");
    EXPECT_EQ(request_fault_text(RequestFault::cmd_not_string), "\"cmd\" must be a string");
    EXPECT_EQ(request_fault_text(RequestFault::args_not_object), "\"args\" must be an object");
}

}  // namespace
}  // namespace brisvane
