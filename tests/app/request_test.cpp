// The one request reader both front ends use, through the one front door:
// the window's bridge and the window-less driver must take every text the
// same way.
#include "service/front_door.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json_write.hpp"
#include "driver/driver.hpp"
#include "frame/args.hpp"
#include "service/service.hpp"
#include "shell/shell.hpp"
#include "json_nesting.hpp"
#include "stack_thread.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

SecretJson nested_value(size_t levels) {
    SecretJson value = SecretJson::array();
    for (size_t i = 1; i < levels; ++i) {
        SecretJson outer = SecretJson::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// A request for get_networks whose "args" hold `levels` arrays under "a":
// the whole text nests levels + 2 deep.
std::string request_nested(size_t levels) {
    return R"({"id":1,"cmd":"get_networks","args":{"a":)" + nested_text(levels) + "}}";
}

TEST(ParseRequest, FormsAndFaultsInCheckOrder) {
    struct Case {
        std::string text;
        std::optional<RequestFault> fault;  // none: a request
        SecretJson id;
        SecretJson args;  // of a request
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
        {R"({"id":43,"cmd":"lock"})", std::nullopt, 43, SecretJson::object()},
        {R"({"cmd":"lock","args":null})", std::nullopt, nullptr, SecretJson::object()},
        {R"({"cmd":"lock","args":{"a":[1,"b"]},"other":true})", std::nullopt, nullptr, {{"a", {1, "b"}}}},
        {R"({"id":{"n":[1]},"cmd":"","args":{}})", std::nullopt, {{"n", {1}}}, SecretJson::object()},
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

// 128 levels in all are read; a text that goes deeper is refused as it is
// read, however deep it goes and whether or not it is ever closed.
TEST(ParseRequest, NestingIsReadToItsLimitAndRefusedBeyond) {
    ParsedRequest deepest = parse_request(request_nested(126));
    ASSERT_TRUE(deepest.request);
    EXPECT_EQ(deepest.id, 1);
    EXPECT_EQ(deepest.request->args["a"], nested_value(126));

    const std::string id_at_limit = R"({"id":)" + nested_text(127) + R"(,"cmd":"lock"})";
    ParsedRequest deep_id = parse_request(id_at_limit);
    ASSERT_TRUE(deep_id.request);
    EXPECT_EQ(deep_id.id, nested_value(127));

    const std::string texts[] = {request_nested(127), request_nested(1'000), request_nested(100'000),
                                 request_nested(1'000'000), std::string(1'000'000, '['),
                                 R"({"id":)" + nested_text(128) + R"(,"cmd":"lock"})"};
    for (const std::string &text : texts) {
        ParsedRequest refused = parse_request(text);
        ASSERT_FALSE(refused.request) << text.size() << " bytes";
        EXPECT_EQ(refused.request.error(), RequestFault::not_json) << text.size() << " bytes";
        EXPECT_TRUE(refused.id.is_null()) << text.size() << " bytes";
    }
}

// Every walk over the deepest request the reader gives (copy, comparison,
// compact writing as the driver echoes an id, freeing, which wipes) fits
// the smallest stack of a thread that handles one.
TEST(ParseRequest, TheDeepestRequestIsWalkedOnTheSmallestThreadStack) {
    run_with_stack(kSmallestThreadStack, [] {
        const std::string text = R"({"id":)" + nested_text(127) + R"(,"cmd":"lock","args":{"a":[)" +
                                 nested_text(125) + R"(,"secret"]}})";
        ParsedRequest parsed = parse_request(text);
        ASSERT_TRUE(parsed.request);
        SecretJson copy = parsed.request->args;
        EXPECT_TRUE(copy == parsed.request->args);
        EXPECT_EQ(copy.dump().view(), R"({"a":[)" + nested_text(125) + R"(,"secret"]})");
        EXPECT_EQ(reply_line(parsed.id, std::string("null")).view(), R"({"id":)" + nested_text(127) + R"(,"ok":null})");
        // Freeing the deepest trees must return on this small stack too.
        copy = nullptr;
        parsed.request->args = nullptr;
    });
}

// The window's bridge hands a page's message to the front door with its own
// wording: every text that is no request, however deep it nests, is answered
// with one rejection, and the next message is served.
TEST(BridgeRequest, MessagesThatAreNoRequestAreRejectedAndTheNextIsServed) {
    const std::string nul(1, '\0');
    const std::string refused[] = {
        "this is not json", "[1,2]", R"({"id":41})", R"({"cmd":"lock","args":[]})",
        R"({"cmd":"get_networks"})" + nul, request_nested(127), request_nested(1'000), request_nested(100'000),
        request_nested(1'000'000),
    };
    const FaultWording bridge_wording = [](RequestFault) { return std::string(malformed_bridge_message); };
    auto service = make_service(nullptr);
    // The inline get_networks answers before the front door returns, like a
    // refusal.
    const auto answer = [&](const std::string &text) {
        std::vector<Reply> replies;
        answer_request(*service, text, bridge_wording, [&](const SecretJson &, Reply r) { replies.push_back(std::move(r)); });
        return replies;
    };
    for (const std::string &text : refused) {
        const std::vector<Reply> rejected = answer(text);
        ASSERT_EQ(rejected.size(), 1u) << text.size() << " bytes";
        ASSERT_FALSE(rejected[0]) << text.size() << " bytes";
        EXPECT_EQ(rejected[0].error(), "malformed bridge message") << text.size() << " bytes";

        const std::vector<Reply> served = answer(R"({"cmd":"get_networks","args":null})");
        ASSERT_EQ(served.size(), 1u);
        ASSERT_TRUE(served[0]) << served[0].error();
        EXPECT_EQ(json::parse(*served[0]).size(), 11u);
    }
    const std::vector<Reply> deepest = answer(request_nested(126));
    ASSERT_EQ(deepest.size(), 1u);
    ASSERT_TRUE(deepest[0]) << deepest[0].error();
    EXPECT_EQ(json::parse(*deepest[0]).size(), 11u);
}

TEST(ParseRequest, FaultTextsAsTheDriverWritesThem) {
    EXPECT_EQ(request_fault_text(RequestFault::not_json), "not valid JSON");
    EXPECT_EQ(request_fault_text(RequestFault::not_object), "not a JSON object");
    EXPECT_EQ(request_fault_text(RequestFault::cmd_not_string), "\"cmd\" must be a string");
    EXPECT_EQ(request_fault_text(RequestFault::args_not_object), "\"args\" must be an object");
}

}  // namespace
}  // namespace brisvane
