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
#include "double_edge.hpp"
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
        EXPECT_EQ((*parsed.id.value), c.id) << c.text;
        if (c.fault) {
            ASSERT_FALSE(parsed.request) << c.text;
            EXPECT_EQ(parsed.request.error(), *c.fault) << c.text;
        } else {
            ASSERT_TRUE(parsed.request) << c.text;
            EXPECT_EQ(*parsed.request->args, c.args) << c.text;
        }
    }
    ParsedRequest named = parse_request(R"({"cmd":"get_status"})");
    ASSERT_TRUE(named.request);
    EXPECT_EQ(named.request->cmd, "get_status");
}

// An integer id comes back exactly past 64 bits, where the tree holds only
// the nearest double, which 18446744073709551616 and ...617 share. Any other
// id comes back as before, and so does a wide integer inside an id.
TEST(ParseRequest, IntegerIdsPast64BitsComeBackExactly) {
    const std::string digits_100 = "1" + std::string(99, '7');
    struct Case {
        std::string text;
        std::string id;  // as echoed
    };
    const Case cases[] = {
        {R"({"id":18446744073709551616,"cmd":"lock"})", "18446744073709551616"},
        {R"({"id":18446744073709551617,"cmd":"lock"})", "18446744073709551617"},
        {R"({"id":18446744073709551615,"cmd":"lock"})", "18446744073709551615"},
        {R"({"id":-9223372036854775808,"cmd":"lock"})", "-9223372036854775808"},
        {R"({"id":-9223372036854775809,"cmd":"lock"})", "-9223372036854775809"},
        {R"({"id": )" + digits_100 + R"( ,"cmd":"lock"})", digits_100},
        // A request refused for its form keeps its id too.
        {R"({"id":18446744073709551617,"cmd":7})", "18446744073709551617"},
        // Of an id given twice the last counts, whichever kind either is.
        {R"({"id":18446744073709551616,"id":"x","cmd":"lock"})", R"("x")"},
        {R"({"id":18446744073709551616,"id":7,"cmd":"lock"})", "7"},
        {R"({"id":18446744073709551616,"id":[1],"cmd":"lock"})", "[1]"},
        {R"({"id":"x","id":18446744073709551617,"cmd":"lock"})", "18446744073709551617"},
        // Not integers, or not the request's own id: as before.
        {R"({"id":1.5,"cmd":"lock"})", "1.5"},
        {R"({"id":1e3,"cmd":"lock"})", "1000.0"},
        {R"({"id":184467440737095516160e-1,"cmd":"lock"})", "1.8446744073709552e+19"},
        {R"({"id":{"n":18446744073709551616},"cmd":"lock"})", R"({"n":1.8446744073709552e+19})"},
        {R"({"args":{"id":18446744073709551616},"id":2,"cmd":"lock"})", "2"},
        {R"({"args":{"id":18446744073709551616},"cmd":"lock"})", "null"},
        {R"([18446744073709551616])", "null"},
    };
    for (const auto &c : cases) {
        ParsedRequest parsed = parse_request(c.text);
        EXPECT_EQ(request_id_json(parsed.id).view(), c.id) << c.text;
        EXPECT_EQ(reply_line(parsed.id, std::string("null")).view(), R"({"id":)" + c.id + R"(,"ok":null})") << c.text;
    }
}

// Every number of a request that is no 64-bit integer is read as a double
// on its way, and from 2^1024 - 2^970 (309 digits) on a double overflows: an
// integer id below that comes back exactly, 309 digits and all; a number from
// there on, as the id or anywhere else, integer or not, makes the text no
// JSON, id and all. It is the magnitude that counts, not the digits: a
// fraction of 311 digits is read.
TEST(ParseRequest, NumbersFrom2Pow1024Minus2Pow970OnAreNotJsonAndIntegerIdsBelowComeBackExactly) {
    const std::string below(kBelowDoubleOverflow), edge(kDoubleOverflow), digits_310 = "1" + std::string(309, '0');
    ASSERT_EQ(below.size(), 309u);
    ASSERT_EQ(edge.size(), 309u);
    for (const std::string &id : {below, "-" + below}) {
        ParsedRequest parsed = parse_request(R"({"id":)" + id + R"(,"cmd":"lock"})");
        ASSERT_TRUE(parsed.request) << id;
        EXPECT_EQ(request_id_json(parsed.id).view(), id);
    }
    ParsedRequest in_args = parse_request(R"({"id":1,"cmd":"lock","args":{"a":)" + below + "}}");
    ASSERT_TRUE(in_args.request);
    EXPECT_EQ((*in_args.request->args)["a"], std::stod(below));
    const std::string fraction_311 = "1." + std::string(309, '0') + "1";
    ParsedRequest long_fraction = parse_request(R"({"id":1,"cmd":"lock","args":{"a":)" + fraction_311 + "}}");
    ASSERT_TRUE(long_fraction.request);
    EXPECT_EQ((*long_fraction.request->args)["a"], 1.0);

    const std::string refused[] = {
        R"({"id":)" + edge + R"(,"cmd":"lock"})",
        R"({"id":-)" + edge + R"(,"cmd":"lock"})",
        R"({"id":)" + digits_310 + R"(,"cmd":"lock"})",
        R"({"id":1e309,"cmd":"lock"})",
        R"({"id":1,"cmd":"lock","args":{"a":)" + edge + "}}",
        R"({"id":1,"cmd":"lock","args":{"a":[)" + digits_310 + "]}}",
        R"({"id":1,"cmd":"lock","args":{"a":-1.8e308}})",
    };
    for (const std::string &text : refused) {
        ParsedRequest parsed = parse_request(text);
        ASSERT_FALSE(parsed.request) << text;
        EXPECT_EQ(parsed.request.error(), RequestFault::not_json) << text;
        EXPECT_TRUE(parsed.id.value->is_null()) << text;
    }
}

// A text longer than the bound is refused before it is read, whatever it
// holds; one as long as the bound is read.
TEST(ParseRequest, TextsLongerThanTheBoundAreRefusedUnread) {
    ParsedRequest at_bound = parse_request(padded_request(kMaxRequestBytes));
    ASSERT_TRUE(at_bound.request);
    EXPECT_EQ(at_bound.request->cmd, "get_networks");
    EXPECT_EQ((*at_bound.id.value), 1);

    ParsedRequest over = parse_request(padded_request(kMaxRequestBytes + 1));
    ASSERT_FALSE(over.request);
    EXPECT_EQ(over.request.error(), RequestFault::too_long);
    EXPECT_TRUE(over.id.value->is_null());
}

// 128 levels in all are read; a text that goes deeper is refused as it is
// read, however deep it goes and whether or not it is ever closed.
TEST(ParseRequest, NestingIsReadToItsLimitAndRefusedBeyond) {
    ParsedRequest deepest = parse_request(request_nested(126));
    ASSERT_TRUE(deepest.request);
    EXPECT_EQ((*deepest.id.value), 1);
    EXPECT_EQ((*deepest.request->args)["a"], nested_value(126));

    const std::string id_at_limit = R"({"id":)" + nested_text(127) + R"(,"cmd":"lock"})";
    ParsedRequest deep_id = parse_request(id_at_limit);
    ASSERT_TRUE(deep_id.request);
    EXPECT_EQ((*deep_id.id.value), nested_value(127));

    const std::string texts[] = {request_nested(127), request_nested(1'000), request_nested(100'000),
                                 request_nested(1'000'000), std::string(1'000'000, '['),
                                 R"({"id":)" + nested_text(128) + R"(,"cmd":"lock"})"};
    for (const std::string &text : texts) {
        ParsedRequest refused = parse_request(text);
        ASSERT_FALSE(refused.request) << text.size() << " bytes";
        EXPECT_EQ(refused.request.error(), RequestFault::not_json) << text.size() << " bytes";
        EXPECT_TRUE(refused.id.value->is_null()) << text.size() << " bytes";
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
        SecretJson copy = *parsed.request->args;
        EXPECT_TRUE(copy == *parsed.request->args);
        EXPECT_EQ(copy.dump().view(), R"({"a":[)" + nested_text(125) + R"(,"secret"]})");
        EXPECT_EQ(reply_line(parsed.id, std::string("null")).view(), R"({"id":)" + nested_text(127) + R"(,"ok":null})");
        // Freeing the deepest trees must return on this small stack too.
        copy = nullptr;
        *parsed.request->args = nullptr;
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
        answer_request(*service, text, bridge_wording, [&](const RequestId &, Reply r) { replies.push_back(std::move(r)); });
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

// A message past the bound is refused like any message that is no request,
// by the front door or, before the bridge copies it, as one read past; one
// as long as the bound is served.
TEST(BridgeRequest, MessagesLongerThanTheBoundAreRefusedAndTheNextIsServed) {
    const FaultWording bridge_wording = [](RequestFault) { return std::string(malformed_bridge_message); };
    auto service = make_service(nullptr);
    std::vector<Reply> replies;
    const RequestResponder respond = [&](const RequestId &, Reply r) { replies.push_back(std::move(r)); };
    for (size_t bytes : {kMaxRequestBytes + 1, size_t{64} << 20}) {
        answer_request(*service, padded_request(bytes), bridge_wording, respond);
        answer_unread_request(Unread::too_long, bridge_wording, respond);
        answer_request(*service, R"({"cmd":"get_networks"})", bridge_wording, respond);
    }
    answer_request(*service, padded_request(kMaxRequestBytes), bridge_wording, respond);
    ASSERT_EQ(replies.size(), 7u);
    for (size_t i : {0, 1, 3, 4}) {
        ASSERT_FALSE(replies[i]) << i;
        EXPECT_EQ(replies[i].error(), "malformed bridge message") << i;
    }
    for (size_t i : {2, 5, 6}) {
        ASSERT_TRUE(replies[i]) << i << ": " << replies[i].error();
        EXPECT_EQ(json::parse(*replies[i]).size(), 11u) << i;
    }
}

// A front end that found no memory for a request's text answers it with the
// failure, with no id; so does the driver's wording.
TEST(FrontDoor, ARequestWithoutMemoryIsAnsweredWithTheFailure) {
    std::vector<std::pair<std::string, Reply>> replies;
    const RequestResponder respond = [&](const RequestId &id, Reply r) {
        replies.emplace_back(request_id_json(id).view(), std::move(r));
    };
    answer_unread_request(Unread::no_memory, [](RequestFault) { return std::string("refused"); }, respond);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].first, "null");
    EXPECT_EQ(replies[0].second, Reply(std::unexpected(std::string("out of memory"))));
}

TEST(ParseRequest, FaultTextsAsTheDriverWritesThem) {
    EXPECT_EQ(request_fault_text(RequestFault::too_long), "too long (over 4194304 bytes)");
    EXPECT_EQ(request_fault_text(RequestFault::not_json), "not valid JSON");
    EXPECT_EQ(request_fault_text(RequestFault::not_object), "not a JSON object");
    EXPECT_EQ(request_fault_text(RequestFault::cmd_not_string), "\"cmd\" must be a string");
    EXPECT_EQ(request_fault_text(RequestFault::args_not_object), "\"args\" must be an object");
}

}  // namespace
}  // namespace brisvane
