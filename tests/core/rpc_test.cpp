/*
 * Exercises rpc_call and rpc_send against a FakeNode that scripts answers by RPC method or by path
 * and records every request it gets. The tests pin the exact body and headers of a request; how
 * each status and JSON shape of an answer becomes a result or a one-message error; the bounds on
 * body size, depth and value count; redirects, TLS roots and deadlines; and whether a failed send
 * may have reached the node. rpc_detail::CallSettings carries a deadline or root file for calls
 * that override the defaults. Last come checks of the fake node's script order and of the hex
 * helpers.
 */
#include "rpc/rpc.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/hex.hpp"
#include "base/json_write.hpp"
#include "fake_node.hpp"
#include "patience.hpp"
#include "stack_thread.hpp"
#include "temp_dir.hpp"

namespace brisvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One mebibyte, 1048576 bytes.
constexpr size_t kMiB = size_t{1} << 20;

// An answer whose body is `text` with a JSON content type.
NodeAnswer body(int status, std::string text) { return NodeAnswer::raw(status, std::move(text)); }

// `levels` nested arrays around 0: [[[0]]].
std::string nested(size_t levels) { return std::string(levels, '[') + "0" + std::string(levels, ']'); }

// The text padded with trailing blanks to exactly `size` bytes.
std::string padded(std::string text, size_t size) {
    // Blanks after a JSON value are whitespace, so padding keeps the body's meaning while making
    // its size exact. resize would also cut text longer than size.
    text.resize(size, ' ');
    return text;
}

// What a call gave: the result's compact JSON, or the error's text.
std::string outcome(const Result<json> &r) { return r ? "result " + r->dump() : "error " + r.error().render(); }

// Default settings, so the deadline is the client's own.
Result<json> ask_chain_id(const FakeNode &node) { return rpc_call(node.url(), "eth_chainId", json::array()); }

// The same with the tests' patience for its deadline: answers of tens of
// mebibytes, which a loaded machine may take longer than the client's own
// deadline to move, are judged by what they hold, not by how fast they come.
Result<json> ask_chain_id_patiently(const FakeNode &node) {
    rpc_detail::CallSettings settings;
    // kPatience replaces the client's deadline only for these heavy answers.
    settings.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience);
    return rpc_detail::rpc_call(node.url(), "eth_chainId", json::array(), settings);
}

rpc_detail::CallSettings with_deadline(std::chrono::milliseconds deadline) {
    rpc_detail::CallSettings settings;
    settings.deadline = deadline;
    return settings;
}

// ---- the request ----------------------------------------------------------

TEST(RpcRequest, ChainIdWithEmptyParamsIsTheCompactRequestObject) {
    FakeNode node;
    node.on("eth_chainId", json("0xaa36a7"));
    ASSERT_EQ(outcome(ask_chain_id(node)), R"(result "0xaa36a7")");
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The first request carries id 1, and the top-level keys come sorted, with no spaces.
    EXPECT_EQ(requests[0].body, R"({"id":1,"jsonrpc":"2.0","method":"eth_chainId","params":[]})");
}

TEST(RpcRequest, NestedObjectsAreWrittenWithSortedKeys) {
    FakeNode node;
    node.on("eth_call", json("0x"));
    // The keys are given as to, data, from. The body below writes them sorted as data, from, to.
    const json call = {{"to", "0x00000000000000000000000000000000000000aa"}, {"data", "0x70a08231"}, {"from", "0x01"}};
    ASSERT_TRUE(rpc_call(node.url(), "eth_call", json::array({call, "latest"})));
    EXPECT_EQ(node.requests().at(0).body,
              R"({"id":1,"jsonrpc":"2.0","method":"eth_call","params":[{"data":"0x70a08231","from":"0x01",)"
              R"("to":"0x00000000000000000000000000000000000000aa"},"latest"]})");
}

TEST(RpcRequest, IsOnePostToTheUrlAsGivenWithOnlyTheClientsStandardHeadersAndOurs) {
    FakeNode node;
    node.on("getBalance", json({{"context", {{"slot", 1}}}, {"value", 5}}));
    // The path and query go out exactly as given, without being rewritten.
    ASSERT_TRUE(rpc_call(node.url("/rpc/v1?key=abc"), "getBalance", json::array({"11111111111111111111111111111111"})));
    const NodeRequest r = node.requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/rpc/v1?key=abc");

    // Names are compared in lower case, so a header sent twice under different cases is caught
    // too.
    std::set<std::string> names;
    for (const auto &[name, value] : r.headers) {
        std::string lower;
        for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(names.insert(lower).second) << "header sent twice: " << name;
    }
    // Exactly these six headers and no others.
    EXPECT_EQ(names, (std::set<std::string>{"host", "user-agent", "accept", "content-type", "accept-encoding",
                                            "content-length"}));
    EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(node.port()));
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("accept-encoding"), "gzip");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_TRUE(r.header("User-Agent").value_or("").starts_with("libcurl/"));
    // Our two headers are sent exactly as written.
    bool content_type = false, accept_encoding = false;
    // Only this loop checks the exact spelling of the two names this code sets: Content-Type
    // capitalised and accept-encoding lower-case.
    for (const auto &[name, value] : r.headers) {
        content_type = content_type || (name == "Content-Type" && value == "application/json");
        accept_encoding = accept_encoding || (name == "accept-encoding" && value == "gzip");
    }
    EXPECT_TRUE(content_type);
    EXPECT_TRUE(accept_encoding);
}

TEST(RpcRequest, ALargeRequestIsSentAtOnceWithoutWaitingForContinue) {
    FakeNode node;
    node.on("sendTransaction", json("sig"));
    // A 2 MiB parameter makes the body large enough that a client might otherwise ask to continue.
    const std::string big(2 * kMiB, 'A');
    ASSERT_EQ(outcome(rpc_call(node.url(), "sendTransaction", json::array({big}))), R"(result "sig")");
    const NodeRequest r = node.requests().at(0);
    // No Expect header is sent, so the body follows the headers without waiting for an interim
    // answer.
    EXPECT_EQ(r.header("Expect"), std::nullopt);
    EXPECT_EQ(r.params, json::array({big}));
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
}

TEST(RpcRequest, EveryCallMakesItsOwnConnection) {
    FakeNode node;
    node.on("eth_blockNumber", json("0x1"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rpc_call(node.url(), "eth_blockNumber", json::array()));
    // The fake node closes after each answer, so three answers need three
    // connections; none of them was refused or half-reused.
    EXPECT_EQ(node.requests().size(), 3u);
    // No Connection header is sent on any of the calls.
    for (const auto &r : node.requests()) EXPECT_EQ(r.header("Connection"), std::nullopt);
}

// ---- the answer -----------------------------------------------------------

struct AnswerCase {
    const char *what;
    NodeAnswer answer;
    std::string expected;  // outcome(): "result <json>" or "error <message>"
};

TEST(RpcAnswer, EachKindOfAnswerGivesItsResultOrMessage) {
    // gzip makes the node compress the body. The client asks for gzip and decodes it before
    // reading.
    NodeAnswer gzipped = NodeAnswer::result(json("0x2a"));
    gzipped.gzip = true;
    NodeAnswer gzipped_error = body(503, R"({"error":{"code":-32005,"message":"rate limited"}})");
    gzipped_error.gzip = true;

    // Traced through the cases: any "error" member, even null, makes the call fail, and it wins
    // over a result. A message is used only when it is a non-empty string; otherwise the error
    // value is written compactly with sorted keys. A 2xx body without result gives "missing
    // result". A non-2xx status uses the body's error when it has one, else "HTTP <status>". An
    // unreadable 200 body gives "Failed to read JSON" without the method prefix. On an error
    // status, invalid UTF-8 becomes U+FFFD instead of failing.
    const AnswerCase cases[] = {
        {"result", body(200, R"({"jsonrpc":"2.0","id":1,"result":"0x1"})"), R"(result "0x1")"},
        {"result null, no error", body(200, R"({"jsonrpc":"2.0","id":1,"result":null})"), "result null"},
        {"result of any type", body(200, R"({"result":{"b":[1,2.5,true],"a":"x"}})"),
         R"(result {"a":"x","b":[1,2.5,true]})"},
        {"id and jsonrpc not read", body(200, R"({"id":"other","jsonrpc":"1.0","result":7})"), "result 7"},
        {"white space around the value", body(200, " \r\n\t{\"result\":1} \n\r\t "), "result 1"},
        {"result and error", body(200, R"({"result":"0x1","error":{"code":-32000,"message":"boom"}})"),
         "error eth_chainId: boom"},
        {"error null", body(200, R"({"jsonrpc":"2.0","id":1,"error":null})"), "error eth_chainId: null"},
        {"error null beside a result", body(200, R"({"result":1,"error":null})"), "error eth_chainId: null"},
        {"empty message and code", body(200, R"({"error":{"message":"","code":-32000}})"),
         R"(error eth_chainId: {"code":-32000,"message":""})"},
        {"message not a string", body(200, R"({"error":{"message":42,"code":1}})"),
         R"(error eth_chainId: {"code":1,"message":42})"},
        {"no message, nested members sorted", body(200, R"({"error":{"z":{"b":1,"a":[{"d":0,"c":0}]},"code":3}})"),
         R"(error eth_chainId: {"code":3,"z":{"a":[{"c":0,"d":0}],"b":1}})"},
        {"error a string", body(200, R"({"error":"bad things"})"), R"(error eth_chainId: "bad things")"},
        {"error a number", body(200, R"({"error":-32600})"), "error eth_chainId: -32600"},
        {"message as it stands", body(200, R"({"error":{"code":3,"message":" execution reverted: \"no\"\n","data":"0x"}})"),
         "error eth_chainId:  execution reverted: \"no\"\n"},
        {"no result", body(200, R"({"jsonrpc":"2.0","id":1})"), "error eth_chainId: missing result"},
        {"batch answer", body(200, R"([{"jsonrpc":"2.0","id":1,"result":"0x1"}])"), "error eth_chainId: missing result"},
        {"top level a string", body(200, R"("result")"), "error eth_chainId: missing result"},
        {"top level null", body(200, "null"), "error eth_chainId: missing result"},
        {"429 with a JSON error", body(429, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32005,"message":"too many requests"}})"),
         "error eth_chainId: too many requests"},
        {"500 with error null", body(500, R"({"error":null})"), "error eth_chainId: null"},
        {"400 with a JSON body without error", body(400, R"({"result":"0x1"})"), "error eth_chainId: HTTP 400"},
        {"502 with HTML", NodeAnswer::raw(502, "<html><body>Bad Gateway</body></html>", "text/html"),
         "error eth_chainId: HTTP 502"},
        {"404 empty", body(404, ""), "error eth_chainId: HTTP 404"},
        {"error status with a JSON array", body(500, R"([{"error":"x"}])"), "error eth_chainId: HTTP 500"},
        {"error status, invalid UTF-8 in the message",
         body(500, "{\"error\":{\"code\":1,\"message\":\"bad \xff\xfe byte\"}}"),
         "error eth_chainId: bad \xef\xbf\xbd\xef\xbf\xbd byte"},
        {"gzip-coded answer", gzipped, R"(result "0x2a")"},
        {"gzip-coded error answer", gzipped_error, "error eth_chainId: rate limited"},
        {"empty body", body(200, ""),
         "error Failed to read JSON: unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
        {"blank body", body(200, "  \n "),
         "error Failed to read JSON: unexpected end of input; expected '[', '{', or a literal at line 2 column 1"},
        {"HTML with status 200", NodeAnswer::raw(200, "<html></html>", "text/html"),
         "error Failed to read JSON: invalid literal at line 1 column 1"},
        {"a second value", body(200, R"({"result":1} {"result":2})"),
         "error Failed to read JSON: unexpected '{'; expected end of input at line 1 column 14"},
        {"cut short", body(200, "{\"result\":\n[1,"),
         "error Failed to read JSON: unexpected end of input; expected '[', '{', or a literal at line 2 column 3"},
        {"invalid UTF-8 in a message", body(200, "{\"error\":{\"message\":\"bad \xff\"}}"),
         "error Failed to read JSON: invalid string: ill-formed UTF-8 byte at line 1 column 26"},
        {"lone surrogate escape", body(200, R"({"result":"\ud800"})"),
         "error Failed to read JSON: invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF "
         "at line 1 column 18"},
    };
    // A fresh node per case, so each call meets only its own scripted answer.
    for (const auto &c : cases) {
        FakeNode node;
        node.on("eth_chainId", c.answer);
        EXPECT_EQ(outcome(ask_chain_id(node)), c.expected) << c.what;
    }
}

TEST(RpcAnswer, HostileAnswersEndInAMessage) {
    // The object is one level, and nested(511) adds 511 arrays, for 512 in all, the deepest
    // accepted.
    const std::string deep_ok = "{\"result\":" + nested(511) + "}";           // 512 levels in all
    const std::string too_deep = "{\"result\":" + nested(512) + "}";          // 513
    const std::string very_deep = std::string(1'000'000, '[');                // never closed
    const std::string deep_error = "{\"error\":" + nested(511) + "}";
    const std::string long_text(kMiB, 'a');

    struct Case {
        const char *what;
        std::string body;
        std::string expected_prefix;
    };
    // The column is where the refused level opens. {"result": takes 10 characters and the next 512
    // brackets end at column 522, the 513th level. Without the object, 513 bare brackets stop at
    // column 513. An underflowing exponent reads as 0.0 rather than failing.
    const Case cases[] = {
        {"512 levels", deep_ok, "result [[[[[[[["},
        {"513 levels", too_deep, "error Failed to read JSON: recursion limit exceeded at line 1 column 522"},
        {"a million open brackets", very_deep, "error Failed to read JSON: recursion limit exceeded at line 1 column 513"},
        {"deep error value", deep_error, "error eth_chainId: " + nested(511)},
        {"huge integer", "{\"result\":" + std::string(5000, '9') + "}",
         "error Failed to read JSON: number out of range at line 1 column 5010"},
        {"huge exponent", R"({"result":-1e99999999})", "error Failed to read JSON: number out of range at line 1 column 21"},
        {"tiny exponent", R"({"result":1e-99999999})", "result 0.0"},
        {"long string", "{\"result\":\"" + long_text + "\"}", "result \"aaaaaaaa"},
        {"long message", "{\"error\":{\"message\":\"" + long_text + "\"}}", "error eth_chainId: aaaaaaaa"},
    };
    for (const auto &c : cases) {
        FakeNode node;
        node.on("eth_chainId", body(200, c.body));
        const std::string got = outcome(ask_chain_id(node));
        // Only a prefix is compared, because the full outcomes run to megabytes.
        EXPECT_EQ(got.substr(0, c.expected_prefix.size()), c.expected_prefix) << c.what;
    }
}

// Calls are made on the blocking pool's threads: every walk over the deepest
// answer the client reads (512 levels) fits the smallest stack such a thread
// gets: the reading and freeing, a caller's copy and comparison, and the
// compact writing of a deep "error" or of a deep value read as a quantity.
TEST(RpcAnswer, TheDeepestAnswerIsWalkedOnTheSmallestThreadStack) {
    FakeNode node;
    node.on("eth_chainId", body(200, "{\"result\":" + nested(511) + "}"));
    node.on("eth_gasPrice", body(200, "{\"error\":" + nested(511) + "}"));
    // Every step inside runs on a thread with the smallest stack: reading, copying, comparing,
    // compact writing, hex_quantity's message and a deep error answer.
    run_with_stack(kSmallestThreadStack, [&] {
        auto result = ask_chain_id(node);
        ASSERT_TRUE(result) << result.error().render();
        json copy = *result;
        EXPECT_TRUE(copy == *result);
        EXPECT_EQ(compact_sorted(copy), nested(511));
        // hex_quantity writes a non-string value into its message, which is one more walk over all
        // 512 levels.
        EXPECT_EQ(hex_quantity(copy).error().render(), "expected hex quantity, got " + nested(511));
        EXPECT_EQ(rpc_call(node.url(), "eth_gasPrice", json::array()).error().render(), "eth_gasPrice: " + nested(511));
    });
}

// 64 MiB of tiny values would be about a gigabyte as a tree: four million
// values (containers included) are read, one more is refused.
TEST(RpcAnswer, AnAnswerHoldsAtMostFourMillionValues) {
    // An object holding `member` with an array of n zeros: n + 2 values.
    const auto zeros = [](std::string_view member, size_t n) {
        std::string text = "{\"" + std::string(member) + "\":[";
        text.reserve(text.size() + 2 * n + 2);
        // The text holds n zeros separated by commas, the first with no comma before it.
        for (size_t i = 0; i < n; ++i) text += i == 0 ? "0" : ",0";
        return text + "]}";
    };
    FakeNode node;
    // Values counted: the object, the array and n zeros, so n + 2. n = 3,999,998 makes exactly
    // 4,000,000, the most accepted. The next answer has 4,000,001.
    node.on("eth_chainId", body(200, zeros("result", 4'000'000 - 2)));
    node.on("eth_chainId", body(200, zeros("result", 4'000'000 - 1)));
    // An error answer's body is read under the same bound; refused, it
    // counts as empty.
    std::string error_body = zeros("pad", 4'000'000 - 4);
    // The error member goes right after the opening brace. The error object and its message string
    // add two values to the 3,999,998, for exactly 4,000,000.
    error_body.insert(1, R"("error":{"message":"busy"},)");
    node.on("eth_chainId", body(503, error_body));
    // One more zero before the closing "]}" makes 4,000,001. That answer is refused and counts as
    // empty, so only the status is reported.
    error_body.insert(error_body.size() - 2, ",0");
    node.on("eth_chainId", body(503, error_body));

    auto most = ask_chain_id_patiently(node);
    ASSERT_TRUE(most) << most.error().render();
    EXPECT_EQ(most->size(), 4'000'000u - 2);
    // The refused zero is the last one; the reader stands on the bracket after it.
    EXPECT_EQ(outcome(ask_chain_id_patiently(node)),
              "error Failed to read JSON: too many values at line 1 column 8000009");
    EXPECT_EQ(outcome(ask_chain_id_patiently(node)), "error eth_chainId: busy");
    EXPECT_EQ(outcome(ask_chain_id_patiently(node)), "error eth_chainId: HTTP 503");
}

TEST(RpcAnswer, ALongStringComesBackWhole) {
    FakeNode node;
    const std::string text(4 * kMiB, 'b');
    node.on("eth_chainId", json(text));
    auto result = ask_chain_id_patiently(node);
    ASSERT_TRUE(result) << result.error().render();
    // A 4 MiB string arrives whole, without truncation.
    EXPECT_EQ(result->get_ref<const std::string &>(), text);
}

TEST(RpcAnswer, ASuccessBodyIsBoundedAt64MiB) {
    struct Case {
        size_t size;
        std::string expected;
    };
    const Case cases[] = {
        {64 * kMiB, R"(result "0x1")"},
        {64 * kMiB + 1, "error Failed to read JSON: the answer is larger than 64 MiB"},
    };
    for (const auto &c : cases) {
        FakeNode node;
        node.on("eth_chainId", body(200, padded(R"({"result":"0x1"})", c.size)));
        EXPECT_EQ(outcome(ask_chain_id_patiently(node)), c.expected) << c.size;
    }
}

TEST(RpcAnswer, AHugeAnswerIsCutOffNotRead) {
    // A gibibyte of blanks: the client stops reading once it is past the
    // bound, long before the node has sent it all.
    FakeNode node;
    NodeAnswer flood = body(200, std::string(kMiB, ' '));
    // A 1 MiB body sent 1024 times makes the node offer a gibibyte.
    flood.repeat = 1024;
    node.on("eth_chainId", flood);
    EXPECT_EQ(outcome(ask_chain_id_patiently(node)), "error Failed to read JSON: the answer is larger than 64 MiB");
    // The client stops reading soon after passing the bound. Less than 128 MiB left the node.
    EXPECT_LT(node.body_bytes_sent(), 128 * kMiB);
}

TEST(RpcAnswer, TheBoundCountsDecodedBytes) {
    // About 65 KiB on the wire, just over 64 MiB once decoded.
    FakeNode node;
    NodeAnswer bomb = body(200, gzip_bytes(std::string(64 * kMiB + 1, ' ')));
    bomb.headers.emplace_back("Content-Encoding", "gzip");
    // The compressed body is below 1 MiB, yet it decodes to one byte over the bound.
    ASSERT_LT(bomb.body.size(), kMiB);
    node.on("eth_chainId", bomb);
    EXPECT_EQ(outcome(ask_chain_id_patiently(node)), "error Failed to read JSON: the answer is larger than 64 MiB");
}

TEST(RpcAnswer, AnErrorBodyOver10MiBCountsAsEmpty) {
    const std::string error = R"({"error":{"code":-32005,"message":"slow down"}})";
    struct Case {
        size_t size;
        std::string expected;
    };
    const Case cases[] = {
        {10 * kMiB, "error eth_chainId: slow down"},
        {10 * kMiB + 1, "error eth_chainId: HTTP 429"},
    };
    for (const auto &c : cases) {
        FakeNode node;
        // A 429 error body padded with blanks to exactly 10 MiB is still read. One byte more is
        // ignored, leaving only the status.
        node.on("eth_chainId", body(429, padded(error, c.size)));
        EXPECT_EQ(outcome(ask_chain_id_patiently(node)), c.expected) << c.size;
    }
}

// ---- redirects ------------------------------------------------------------

TEST(RpcRedirect, FiveAreFollowedASixthIsNot) {
    FakeNode node;
    // Path /rn redirects to /r(n+1), and /r7 answers. Starting at /r2 takes five hops; starting at
    // /r1 takes six.
    for (int i = 1; i <= 6; ++i) node.at("/r" + std::to_string(i), NodeAnswer::redirect(302, "/r" + std::to_string(i + 1)));
    node.at("/r7", NodeAnswer::result(json("0x5")));

    EXPECT_EQ(outcome(rpc_call(node.url("/r2"), "eth_chainId", json::array())), R"(result "0x5")");
    EXPECT_EQ(outcome(rpc_call(node.url("/r1"), "eth_chainId", json::array())),
              "error eth_chainId: network error (Maximum (5) redirects followed)");
}

TEST(RpcRedirect, EveryRedirectKeepsThePostAndItsBody) {
    FakeNode node;
    const int statuses[] = {301, 302, 303, 307, 308};
    for (size_t i = 0; i < std::size(statuses); ++i)
        node.at("/s" + std::to_string(i), NodeAnswer::redirect(statuses[i], node.url("/s" + std::to_string(i + 1))));
    node.at("/s5", NodeAnswer::result(json("0x1")));

    ASSERT_EQ(outcome(rpc_call(node.url("/s0"), "eth_getBalance", json::array({"0x01", "latest"}))), R"(result "0x1")");
    const auto requests = node.requests();
    // Five redirects and the final answer make six requests. Every status, 301, 302 and 303
    // included, keeps POST, the same body and the content type.
    ASSERT_EQ(requests.size(), 6u);
    for (const auto &r : requests) {
        EXPECT_EQ(r.method, "POST") << r.target;
        EXPECT_EQ(r.body, R"({"id":1,"jsonrpc":"2.0","method":"eth_getBalance","params":["0x01","latest"]})")
            << r.target;
        EXPECT_EQ(r.header("Content-Type"), "application/json") << r.target;
    }
}

TEST(RpcRedirect, OnlyHttpAndHttpsAreFollowed) {
    for (const std::string scheme : {"file", "ftp", "gopher"}) {
        FakeNode node;
        node.at("/", NodeAnswer::redirect(302, scheme + "://127.0.0.1/etc/passwd"));
        EXPECT_EQ(outcome(ask_chain_id(node)),
                  "error eth_chainId: network error (Protocol \"" + scheme + "\" not supported or disabled in libcurl)");
        // Only the first request reaches the node, and the redirect's target is never fetched.
        EXPECT_EQ(node.requests().size(), 1u);
    }
}

TEST(RpcRedirect, AFinalAnswerAfterARedirectIsReadByItsOwnStatus) {
    FakeNode node;
    node.at("/", NodeAnswer::redirect(307, "/down"));
    node.at("/down", NodeAnswer::raw(502, "<html>bad gateway</html>", "text/html"));
    // The final hop's own 502 decides the outcome, not the redirect's 307.
    EXPECT_EQ(outcome(ask_chain_id(node)), "error eth_chainId: HTTP 502");
}

// ---- the transport --------------------------------------------------------

// A loopback port that nothing listens on (bound, then closed).
uint16_t closed_port() {
    // The address is zeroed, so the port is 0 and the bind takes a free loopback port. Closing the
    // socket leaves that port with no listener.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(RpcTransport, FailuresAreNetworkErrorsWithTheClientsDescription) {
    const std::string port = std::to_string(closed_port());
    struct Case {
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/",
         "getBalance: network error (Failed to connect to 127.0.0.1 port " + port +
             " after 0 ms: Couldn't connect to server)"},
        {"not a url", "getBalance: network error (URL using bad/illegal format or missing URL)"},
        {"", "getBalance: network error (URL using bad/illegal format or missing URL)"},
        {"ftp://127.0.0.1/", "getBalance: network error (Protocol \"ftp\" not supported or disabled in libcurl)"},
        {"file:///etc/passwd", "getBalance: network error (Protocol \"file\" not supported or disabled in libcurl)"},
    };
    for (const auto &c : cases) {
        const auto r = rpc_call(c.url, "getBalance", json::array());
        ASSERT_FALSE(r) << c.url;
        // The connection time varies with the machine's load.
        std::string got = r.error().render();
        // The elapsed milliseconds are replaced by 0, so the message compares word for word.
        if (const auto at = got.find(" after "); at != std::string::npos)
            got.replace(at, got.find(" ms:") - at, " after 0");
        EXPECT_EQ(got, c.expected) << c.url;
    }
}

TEST(RpcTransport, AHangUpBeforeTheAnswerIsANetworkError) {
    FakeNode node;
    node.on("eth_chainId", NodeAnswer::hang_up());
    EXPECT_EQ(outcome(ask_chain_id(node)), "error eth_chainId: network error (Empty reply from server)");
}

TEST(RpcTransport, AHangUpInsideTheBodyIsAnUnreadableBody) {
    FakeNode node;
    NodeAnswer short_body = body(200, R"({"result":)");
    // The body sent is {"result":, which is 10 bytes, while the header promises 100, so 90 bytes
    // are still missing when the node closes.
    short_body.headers.emplace_back("Content-Length", "100");
    node.on("eth_chainId", short_body);
    EXPECT_EQ(outcome(ask_chain_id(node)), "error Failed to read JSON: transfer closed with 90 bytes remaining to read");

    short_body.status = 500;
    node.on("eth_chainId", short_body);
    node.on("eth_chainId", short_body);  // the first answer is used once
    EXPECT_EQ(outcome(ask_chain_id(node)), "error Failed to read JSON: transfer closed with 90 bytes remaining to read");
    EXPECT_EQ(outcome(ask_chain_id(node)), "error eth_chainId: HTTP 500");
}

TEST(RpcTransport, TlsWorksAgainstATrustedRootAndChecksTheHostName) {
    FakeNode node(FakeNode::Scheme::https);
    node.on("eth_chainId", json("0x1"));
    TempDir dir;
    write_test_file(dir / "root.pem", node.certificate_pem());
    rpc_detail::CallSettings settings;
    // root_file replaces the client's default roots with this file. Here it holds the node's own
    // certificate.
    settings.root_file = dir / "root.pem";

    EXPECT_EQ(outcome(rpc_detail::rpc_call(node.url(), "eth_chainId", json::array(), settings)), R"(result "0x1")");
    // The certificate names 127.0.0.1 only.
    const std::string other_name = "https://localhost:" + std::to_string(node.port()) + "/";
    EXPECT_EQ(outcome(rpc_detail::rpc_call(other_name, "eth_chainId", json::array(), settings)),
              "error eth_chainId: network error (SSL: no alternative certificate subject name matches target host "
              "name 'localhost')");
    // The localhost call fails before any request is sent, so only the first call is recorded.
    EXPECT_EQ(node.requests().size(), 1u);
}

TEST(RpcTransport, TheRootFileIsReadOnceAndKept) {
    FakeNode node(FakeNode::Scheme::https);
    node.on("eth_chainId", json("0x1"));
    TempDir dir;
    write_test_file(dir / "root.pem", node.certificate_pem());
    rpc_detail::CallSettings settings;
    settings.root_file = dir / "root.pem";
    ASSERT_EQ(outcome(rpc_detail::rpc_call(node.url(), "eth_chainId", json::array(), settings)), R"(result "0x1")");

    // Gone from the disk, the list still serves every later call, on any thread.
    std::filesystem::remove(dir / "root.pem");
    std::vector<std::string> outcomes(4);
    std::vector<std::thread> threads;
    for (auto &got : outcomes)
        threads.emplace_back([&] { got = outcome(rpc_detail::rpc_call(node.url(), "eth_chainId", json::array(), settings)); });
    for (auto &t : threads) t.join();
    for (const auto &got : outcomes) EXPECT_EQ(got, R"(result "0x1")");
    // One call before the deletion and four after.
    EXPECT_EQ(node.requests().size(), 5u);
}

TEST(RpcTransport, AMissingRootFileFailsOnlyHttps) {
    TempDir dir;
    rpc_detail::CallSettings settings;
    settings.root_file = dir / "none.pem";
    FakeNode tls(FakeNode::Scheme::https);
    EXPECT_EQ(outcome(rpc_detail::rpc_call(tls.url(), "eth_chainId", json::array(), settings)),
              "error eth_chainId: network error (error setting certificate file: " + settings.root_file + ")");
    EXPECT_TRUE(tls.requests().empty());
    // Plain HTTP needs no roots.
    FakeNode plain;
    plain.on("eth_chainId", json("0x1"));
    EXPECT_EQ(outcome(rpc_detail::rpc_call(plain.url(), "eth_chainId", json::array(), settings)), R"(result "0x1")");
}

TEST(RpcTransport, ASelfSignedCertificateIsRefused) {
    FakeNode node(FakeNode::Scheme::https);
    node.on("eth_chainId", json("0x1"));
    // Without a root file the default roots apply. They do not vouch for the node's own
    // certificate, so no request arrives.
    EXPECT_EQ(outcome(ask_chain_id(node)),
              "error eth_chainId: network error (SSL certificate problem: self-signed certificate)");
    EXPECT_TRUE(node.requests().empty());
}

// ---- the deadline ---------------------------------------------------------

TEST(RpcDeadline, TheWholeCallHasTwentySeconds) { EXPECT_EQ(rpc_detail::CallSettings().deadline, 20s); }

TEST(RpcDeadline, NoHeadBeforeTheDeadlineIsANetworkError) {
    FakeNode node;
    NodeAnswer late = NodeAnswer::result(json("0x1"));
    // kNeverAnswered holds the answer back past kWaitedOutDeadline, so no status line ever
    // arrives.
    late.delay = kNeverAnswered;
    node.on("eth_chainId", late);
    const std::string got =
        outcome(rpc_detail::rpc_call(node.url(), "eth_chainId", json::array(), with_deadline(kWaitedOutDeadline)));
    EXPECT_TRUE(got.starts_with("error eth_chainId: network error (Operation timed out after ")) << got;
    EXPECT_TRUE(got.ends_with(" with 0 bytes received)")) << got;
}

TEST(RpcDeadline, ABodyStillDrippingAtTheDeadlineGivesTheTimeOutAlone) {
    FakeNode node;
    NodeAnswer drip = NodeAnswer::result(json("0x1"));
    // The status and head arrive, and the body trickles in. The time-out message then stands
    // alone, with no method prefix and no network-error wrapper.
    drip.drip = kSlowDrip;
    node.on("eth_chainId", drip);
    const std::string got =
        outcome(rpc_detail::rpc_call(node.url(), "eth_chainId", json::array(), with_deadline(kWaitedOutDeadline)));
    EXPECT_TRUE(got.starts_with("error Operation timed out after ")) << got;
    // The figure is the size of the body the node announced, of which only part arrived.
    EXPECT_NE(got.find(" out of 39 bytes received"), std::string::npos) << got;
}

TEST(RpcDeadline, AnErrorBodyStillDrippingCountsAsEmpty) {
    FakeNode node;
    NodeAnswer drip = body(503, R"({"error":{"message":"later"}})");
    drip.drip = kSlowDrip;
    node.on("eth_chainId", drip);
    // A dripping error body is not waited for. Only the status is reported.
    EXPECT_EQ(outcome(rpc_detail::rpc_call(node.url(), "eth_chainId", json::array(), with_deadline(kWaitedOutDeadline))),
              "error eth_chainId: HTTP 503");
}

TEST(RpcDeadline, TheDeadlineCoversTheRedirects) {
    FakeNode node;
    // Each hop within the deadline, the two together past it.
    NodeAnswer slow_hop = NodeAnswer::redirect(302, "/next");
    // Each hop waits 3/5 of the deadline. One hop fits, but two come to 6/5, so the time-out is
    // reached before /next's second answer, the result, can be asked for.
    slow_hop.delay = kWaitedOutDeadline * 3 / 5;
    node.at("/", slow_hop);
    node.at("/next", slow_hop);
    node.at("/next", NodeAnswer::result(json("0x1")));
    const std::string got =
        outcome(rpc_detail::rpc_call(node.url(), "eth_chainId", json::array(), with_deadline(kWaitedOutDeadline)));
    EXPECT_TRUE(got.starts_with("error eth_chainId: network error (Operation timed out")) << got;
}

// ---- whether a failed call may have reached the node -----------------------

// Digits replaced by N: the client's descriptions count milliseconds and bytes.
std::string without_digits(std::string text) {
    // The client's texts count milliseconds and bytes that vary between calls. Masking every digit
    // lets two messages compare.
    for (char &c : text)
        if (c >= '0' && c <= '9') c = 'N';
    return text;
}

TEST(RpcSend, TellsAFailureAfterTheRequestWentOutFromOneBefore) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    NodeAnswer late = NodeAnswer::result(json("0x1"));
    late.delay = kNeverAnswered;
    NodeAnswer dripping = NodeAnswer::result(json("0x1"));
    dripping.drip = kSlowDrip;
    NodeAnswer cut_short = body(200, R"({"result":)");
    cut_short.headers.emplace_back("Content-Length", "100");
    NodeAnswer error_dripping = body(503, R"({"error":{"message":"later"}})");
    error_dripping.drip = kSlowDrip;
    struct Case {
        std::string name;
        NodeAnswer answer;
        bool unknown;
        // Empty means a result is expected rather than an error.
        std::string message_start;  // of the error; empty for a result
        FakeNode::Scheme scheme;
        std::string url;  // instead of the node's own, unless empty
    };
    const auto http = FakeNode::Scheme::http;
    const auto https = FakeNode::Scheme::https;
    // An empty URL means the case uses the node's own URL.
    const std::string own;  // the node's own URL
    const Case cases[] = {
        // Sent, and no answer read: the node may have acted on it.
        {"no answer before the deadline", late, true, "eth_sendRawTransaction: network error (Operation timed out",
         http, own},
        {"the node hangs up after reading", NodeAnswer::hang_up(), true,
         "eth_sendRawTransaction: network error (Empty reply from server)", http, own},
        {"an answer that is not JSON", body(200, "garbage"), true, "Failed to read JSON: ", http, own},
        {"an answer cut short", cut_short, true, "Failed to read JSON: transfer closed", http, own},
        {"an answer still coming at the deadline", dripping, true, "Operation timed out", http, own},
        {"a redirect, then a hang-up", NodeAnswer::redirect(307, "/gone"), true,
         "eth_sendRawTransaction: network error (Empty reply from server)", http, own},
        // Answered by the node, or nothing sent.
        {"a result", NodeAnswer::result(json("0xab")), false, "", http, own},
        {"the node's error", NodeAnswer::rpc_error(-32000, "nonce too low"), false,
         "eth_sendRawTransaction: nonce too low", http, own},
        {"an HTTP status", NodeAnswer::raw(502, "<html>bad gateway</html>", "text/html"), false,
         "eth_sendRawTransaction: HTTP 502", http, own},
        {"an HTTP status whose body is still coming", error_dripping, false, "eth_sendRawTransaction: HTTP 503", http,
         own},
        {"no result", body(200, "{}"), false, "eth_sendRawTransaction: missing result", http, own},
        {"a refused connection", NodeAnswer::result(json("0x1")), false,
         "eth_sendRawTransaction: network error (Failed to connect", http, closed},
        {"a redirect to a refused connection", NodeAnswer::redirect(307, closed), false,
         "eth_sendRawTransaction: network error (Failed to connect", http, own},
        {"a certificate no root vouches for", NodeAnswer::result(json("0x1")), false,
         "eth_sendRawTransaction: network error (SSL certificate problem", https, own},
        {"no URL", NodeAnswer::result(json("0x1")), false, "eth_sendRawTransaction: network error (URL using bad",
         http, "not a url"},
    };
    for (const auto &c : cases) {
        // Each failing expectation names the case.
        SCOPED_TRACE(c.name);
        FakeNode node(c.scheme);
        node.at("/", c.answer);
        // The hang-up target for the case that redirects to /gone.
        node.at("/gone", NodeAnswer::hang_up());
        const std::string url = c.url.empty() ? node.url() : c.url;
        const RpcOutcome sent =
            rpc_detail::rpc_send(url, "eth_sendRawTransaction", json::array({"0x02"}), with_deadline(kWaitedOutDeadline));
        // outcome_unknown is true exactly when the request went out and no answer was read: a
        // time-out, a hang-up, or a body that is unreadable or still coming. A refused connection,
        // a failed certificate, a bad URL or any answer read, even an error status, gives false.
        EXPECT_EQ(sent.outcome_unknown, c.unknown);
        if (c.message_start.empty()) {
            EXPECT_TRUE(sent.answer) << sent.answer.error().render();
            continue;
        }
        ASSERT_FALSE(sent.answer);
        const std::string message = sent.answer.error().render();
        EXPECT_TRUE(message.starts_with(c.message_start)) << message;
        // rpc_call's message, word for word.
        const auto called =
            rpc_detail::rpc_call(url, "eth_sendRawTransaction", json::array({"0x02"}), with_deadline(kWaitedOutDeadline));
        ASSERT_FALSE(called);
        EXPECT_EQ(without_digits(called.error().render()), without_digits(message));
    }
}

// ---- threads --------------------------------------------------------------

TEST(RpcCall, CallsOnManyThreadsAreIndependent) {
    FakeNode node;
    // Every request is answered with its first parameter, so each call can tell whether it got its
    // own answer.
    node.handle([](const NodeRequest &r) { return NodeAnswer::result(r.params.at(0)); });
    std::vector<std::thread> threads;
    std::vector<std::string> got(8);
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::string tag = std::to_string(t) + "-" + std::to_string(i);
                auto r = rpc_call(node.url(), "echo", json::array({tag}));
                // Only mismatches are written. An empty string per thread means all five calls got
                // back their own tag.
                if (!r || *r != json(tag)) got[t] += outcome(r) + ";";
            }
        });
    for (auto &t : threads) t.join();
    for (const auto &g : got) EXPECT_EQ(g, "");
    // 8 threads × 5 calls = 40 requests.
    EXPECT_EQ(node.requests().size(), 40u);
}

// ---- the fake node's script ----------------------------------------------

TEST(FakeNodeScript, AnswersInOrderThenRepeatsTheLastAndFallsBackInTurn) {
    FakeNode node;
    node.on("eth_getTransactionCount", json("0x0"));
    node.on("eth_getTransactionCount", json("0x1"));
    node.on("eth_call", [](const NodeRequest &r) { return NodeAnswer::result(r.params.at(0).at("to")); });
    node.at("/only", NodeAnswer::result(json("by target")));
    // Precedence shown below: a path answer beats the method's script, a method's answers come in
    // order with the last repeated, and the handler covers any method left unscripted.
    node.handle([](const NodeRequest &r) { return NodeAnswer::result(json("fallback " + r.rpc_method)); });

    const auto ask = [&](std::string_view method, json params, std::string_view path = "/") {
        return outcome(rpc_call(node.url(path), method, std::move(params)));
    };
    EXPECT_EQ(ask("eth_getTransactionCount", json::array()), R"(result "0x0")");
    EXPECT_EQ(ask("eth_getTransactionCount", json::array()), R"(result "0x1")");
    EXPECT_EQ(ask("eth_getTransactionCount", json::array()), R"(result "0x1")");
    EXPECT_EQ(ask("eth_call", json::array({{{"to", "0xab"}}, "latest"})), R"(result "0xab")");
    EXPECT_EQ(ask("eth_getTransactionCount", json::array(), "/only"), R"(result "by target")");
    EXPECT_EQ(ask("eth_gasPrice", json::array()), R"(result "fallback eth_gasPrice")");
    // requests(method) filters by RPC method whatever the path: three calls to "/" and one to
    // "/only".
    EXPECT_EQ(node.requests("eth_getTransactionCount").size(), 4u);
    EXPECT_EQ(node.requests().size(), 6u);

    FakeNode bare;
    // A node with nothing scripted answers any method with a method-not-found error.
    EXPECT_EQ(outcome(rpc_call(bare.url(), "eth_foo", json::array())),
              "error eth_foo: the method eth_foo does not exist/is not available");
}

// ---- hex forms ------------------------------------------------------------

TEST(Hex0x, WritesLowerCaseWithPrefix) {
    const uint8_t two[] = {0x00, 0xAB};
    const uint8_t all[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(hex0x(two), "0x00ab");
    EXPECT_EQ(hex0x(all), "0x0123456789abcdef");
    // An empty span gives only the prefix.
    EXPECT_EQ(hex0x({}), "0x");
}

std::string quantity_outcome(const Result<u128> &r) {
    // decimal_text writes the u128 in base 10.
    return r ? "value " + decimal_text(*r) : "error " + r.error().render();
}

TEST(HexQuantity, ReadsNodeQuantities) {
    const std::string max = "340282366920938463463374607431768211455";  // 2^128 - 1
    struct Case {
        json value;
        std::string expected;
    };
    // Only strings are read. The lower-case "0x" prefix is optional and may repeat; one leading
    // "+" is allowed; digits of either case are allowed; empty means 0. 32 f's give 2^128 − 1,
    // while 33 digits or 2^128 overflow, and overflow is reported before a bad digit that follows.
    // Whitespace, "-" and an upper-case "0X" are invalid digits.
    const Case cases[] = {
        {"0x", "value 0"},
        {"0x0", "value 0"},
        {"", "value 0"},
        {"0xff", "value 255"},
        {"0xFF", "value 255"},
        {"0x0x1f", "value 31"},
        {"1f", "value 31"},
        {"0x+1f", "value 31"},
        {"0x000000000000000000000000000000000000000001", "value 1"},
        {"0x" + std::string(32, 'f'), "value " + max},
        {"0x" + std::string(33, 'f'), "error number too large to fit in target type"},
        {"0x1" + std::string(32, '0'), "error number too large to fit in target type"},
        {"0x" + std::string(33, 'f') + "g", "error number too large to fit in target type"},
        {"0Xff", "error invalid digit found in string"},
        {"0x-1", "error invalid digit found in string"},
        {"0x+", "error invalid digit found in string"},
        {"0x-", "error invalid digit found in string"},
        {"0x++1", "error invalid digit found in string"},
        {"0x1 ", "error invalid digit found in string"},
        {" 0x1", "error invalid digit found in string"},
        {"0xg", "error invalid digit found in string"},
        {255, "error expected hex quantity, got 255"},
        {-1.5, "error expected hex quantity, got -1.5"},
        {nullptr, "error expected hex quantity, got null"},
        {json::array({"0x1"}), R"(error expected hex quantity, got ["0x1"])"},
        {json({{"b", 1}, {"a", 2}}), R"(error expected hex quantity, got {"a":2,"b":1})"},
    };
    for (const auto &c : cases) EXPECT_EQ(quantity_outcome(hex_quantity(c.value)), c.expected) << c.value.dump();
}

std::string data_outcome(const Result<std::vector<uint8_t>> &r) {
    return r ? "bytes " + hex0x(*r) : "error " + r.error().render();
}

TEST(HexDataResult, ReadsNodeData) {
    struct Case {
        json value;
        std::string expected;
    };
    // Output is always lower case and the prefix is optional. Two leading zeros are kept as one
    // byte 00, not trimmed as a quantity would be.
    const Case cases[] = {
        {"0x", "bytes 0x"},
        {"", "bytes 0x"},
        {"0x00ab", "bytes 0x00ab"},
        {"0xABcd", "bytes 0xabcd"},
        {"0x0x12", "bytes 0x12"},
        {"12", "bytes 0x12"},
        {"0xabc", "error Odd number of digits"},
        {"0x12zz", "error Invalid character 'z' at position 2"},
        {"0x1z", "error Invalid character 'z' at position 1"},
        {"0X12", "error Invalid character 'X' at position 1"},
        {"0x 1", "error Invalid character ' ' at position 0"},
        // Length is judged in characters, then the first one that is not a
        // hex digit is named at its byte offset after the "0x".
        {"0x12\u00e9", "error Odd number of digits"},                                   // 3 characters, 4 bytes
        {"0x12\u00e94", "error Invalid character '\xC3\xA9' at position 2"},          // 4 characters, 5 bytes
        {"0x\u00e9", "error Odd number of digits"},                                      // 1 character, 2 bytes
        {"0x\u00e90", "error Invalid character '\xC3\xA9' at position 0"},
        {"0x0\u00e90", "error Odd number of digits"},                                    // 3 characters, 4 bytes
        {"0x00\U0001F600", "error Odd number of digits"},                                // a 4-byte emoji
        {"0x00\U0001F6000", "error Invalid character '\xF0\x9F\x98\x80' at position 2"},
        {"0x1\u00e9z2", "error Invalid character '\xC3\xA9' at position 1"},
        {42, "error expected hex data"},
        {nullptr, "error expected hex data"},
        {json::array(), "error expected hex data"},
    };
    for (const auto &c : cases) EXPECT_EQ(data_outcome(hex_data_result(c.value)), c.expected) << c.value.dump();
}

TEST(RpcQuantity, PassesAnErrorOnUnchangedAndReadsAValue) {
    FakeNode node;
    node.on("eth_getBalance", json("0xde0b6b3a7640000"));
    node.on("eth_gasPrice", NodeAnswer::rpc_error(-32000, "header not found"));
    node.on("eth_blockNumber", json(nullptr));
    EXPECT_EQ(quantity_outcome(rpc_quantity(rpc_call(node.url(), "eth_getBalance", json::array({"0x01", "latest"})))),
              "value 1000000000000000000");
    const auto failed = rpc_quantity(rpc_call(node.url(), "eth_gasPrice", json::array()));
    ASSERT_FALSE(failed);
    // The node's error passes through as it was, still a chain of one message.
    EXPECT_EQ(failed.error().chain(), std::vector<std::string>{"eth_gasPrice: header not found"});
    EXPECT_EQ(quantity_outcome(rpc_quantity(rpc_call(node.url(), "eth_blockNumber", json::array()))),
              "error expected hex quantity, got null");
    // An error given as input comes back unchanged.
    EXPECT_EQ(quantity_outcome(rpc_quantity(std::unexpected(Error("given")))), "error given");
}

TEST(RpcCall, EveryErrorIsOneMessage) {
    FakeNode node;
    node.on("eth_chainId", body(502, "<html></html>"));
    const auto r = ask_chain_id(node);
    ASSERT_FALSE(r);
    // A status failure yields one message, not a chain with added context.
    EXPECT_EQ(r.error().chain().size(), 1u);
}

}  // namespace
}  // namespace brisvane
