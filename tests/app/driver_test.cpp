// The program's own driver, as the end-to-end tests will use it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "double_edge.hpp"
#include "driver_process.hpp"
#include "failing_driver.hpp"
#include "json_nesting.hpp"
#include "recovery_phrases.hpp"
#include "service/front_door.hpp"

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

// A figure of /proc/<pid>/status, in KiB ("VmRSS", "VmSize").
size_t status_kib(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(std::string(field) + ":")) return std::stoul(line.substr(field.size() + 1));
    ADD_FAILURE() << "no " << field << " for process " << pid;
    return 0;
}

// The sanitizers' runtimes keep freed blocks in quarantine and reserve
// terabytes of address space at start: neither memory figures nor an
// address-space limit mean anything under them.
bool sanitized() { return std::getenv("BRISVANE_SANITIZED") != nullptr; }

// From now on the process may map no more than `bytes` of address space.
void limit_address_space(pid_t pid, size_t bytes) {
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, nullptr, &limit), 0);
    limit.rlim_cur = bytes;
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
}

// The driver holds no more than 2 MiB more than it did at start.
void expect_resident_near(DriverProcess &driver, size_t start_kib, std::string_view when) {
    if (sanitized()) return;  // freed blocks wait in the sanitizers' quarantine
    const size_t now_kib = status_kib(driver.pid(), "VmRSS");
    EXPECT_LE(now_kib, start_kib + 2048) << when << ": " << start_kib << " KiB at start, " << now_kib << " KiB now";
}

void expect_served(DriverProcess &driver, std::string_view after) {
    DriverReply served = driver.call("get_networks");
    ASSERT_TRUE(served.ok) << after << ": " << served.error;
    EXPECT_EQ(served.value.size(), 11u) << after;
}

void expect_ends_with_zero(DriverProcess &driver) {
    driver.close_input();
    auto status = driver.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_FALSE(next_reply(driver).has_value()) << "a line was answered twice";
}

// "[],[],...[]", at least `bytes` long: a short text that makes a big tree.
std::string many_empty_arrays(size_t bytes) {
    std::string arrays = "[]";
    while (arrays.size() < bytes) arrays += ",[]";
    return arrays;
}

const json kTooLong = {{"id", nullptr}, {"err", "invalid request: too long (over 4194304 bytes)"}};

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
    expect_ends_with_zero(driver);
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
        expect_served(driver, std::to_string(levels) + " levels");
    }
    expect_ends_with_zero(driver);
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

// A line as long as the bound is read; a longer one is answered once,
// without being held, and the next is served. The memory the long lines took
// goes back, in the thread that read them and in a pool thread: a 100 MB
// line once left a buffer of 128 MB behind for good.
TEST(Driver, LinesLongerThanTheBoundAreRefusedOnceUnheldAndServingGoesOn) {
    DriverProcess driver;
    expect_served(driver, "start");
    const size_t start_kib = status_kib(driver.pid(), "VmRSS");

    driver.send_line(padded_request(kMaxRequestBytes));
    auto at_bound = next_reply(driver);
    ASSERT_TRUE(at_bound.has_value());
    EXPECT_EQ((*at_bound)["id"], 1);
    ASSERT_TRUE(at_bound->contains("ok")) << at_bound->dump().substr(0, 300);
    EXPECT_EQ((*at_bound)["ok"].size(), 11u);

    // Within the bound, a request whose tree takes some 50 MB, for a command
    // that runs on the pool and frees it there.
    const std::string request = R"({"id":2,"cmd":"get_balances","args":{"network":"no-such-net","account":0,"a":[)" +
                                many_empty_arrays(4'000'000) + "]}}";
    ASSERT_LE(request.size(), kMaxRequestBytes);
    driver.send_line(request);
    auto on_the_pool = next_reply(driver);
    ASSERT_TRUE(on_the_pool.has_value());
    EXPECT_EQ((*on_the_pool)["id"], 2);
    EXPECT_TRUE(on_the_pool->contains("err")) << on_the_pool->dump().substr(0, 300);
    // The pool's answer may go out before the main thread has given back the
    // line's own memory; the next request is read only once it has.
    expect_served(driver, "after the request for the pool");
    expect_resident_near(driver, start_kib, "after the request for the pool");

    for (size_t bytes : {kMaxRequestBytes + 1, size_t{100} << 20}) {
        driver.send_line(padded_request(bytes));
        auto refused = next_reply(driver);
        ASSERT_TRUE(refused.has_value()) << bytes << " bytes: no answer";
        EXPECT_EQ(*refused, kTooLong) << bytes << " bytes";
        expect_served(driver, std::to_string(bytes) + " bytes");
    }
    // The lines before the one just served have been handled whole by now.
    expect_resident_near(driver, start_kib, "after the long lines");
    // A last line without its line feed, past the bound.
    driver.send_bytes(padded_request(kMaxRequestBytes + 1));
    driver.close_input();
    auto last = next_reply(driver);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last, kTooLong);
    expect_ends_with_zero(driver);
}

// Under a 2 GiB address-space limit a 500 MB line is refused like any line
// past the bound; it once ended the driver with std::bad_alloc, answers owed
// and all.
TEST(Driver, AFiveHundredMegabyteLineUnderATwoGibibyteLimitIsRefusedAndServingGoesOn) {
    if (sanitized()) GTEST_SKIP() << "the sanitizers' runtimes cannot run under an address-space limit";
    DriverProcess driver;
    expect_served(driver, "start");
    ASSERT_LT(status_kib(driver.pid(), "VmSize"), size_t{1} << 20) << "the driver maps 1 GiB already";
    limit_address_space(driver.pid(), size_t{2} << 30);

    const std::string request = padded_request(1 << 20);
    driver.send_bytes(request.substr(0, request.size() - 3));
    const std::string chunk(16 << 20, 'x');
    for (size_t sent = 0; sent < (size_t{500} << 20); sent += chunk.size()) driver.send_bytes(chunk);
    driver.send_line(R"("}})");
    auto refused = next_reply(driver);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, kTooLong);
    expect_served(driver, "500 MB");
    expect_ends_with_zero(driver);
}

// A request within the bound whose reading needs more memory than the
// process may have (some 1.4 million empty arrays: about 90 MB as a tree) is
// answered with the failure, and the driver goes on serving.
TEST(Driver, AnAllocationFailureAnswersThatRequestAndEndsNothingElse) {
    if (sanitized()) GTEST_SKIP() << "the sanitizers' runtimes cannot run under an address-space limit";
    DriverProcess driver;
    expect_served(driver, "start");
    limit_address_space(driver.pid(), (status_kib(driver.pid(), "VmSize") << 10) + (size_t{32} << 20));

    const std::string request = R"({"id":7,"cmd":"get_networks","args":{"a":[)" + many_empty_arrays(4'000'000) + "]}}";
    ASSERT_LE(request.size(), kMaxRequestBytes);
    for (int round = 0; round < 2; ++round) {
        driver.send_line(request);
        auto failed = next_reply(driver);
        ASSERT_TRUE(failed.has_value()) << "round " << round << ": no answer";
        EXPECT_EQ(*failed, json::parse(R"({"id":null,"err":"out of memory"})")) << "round " << round;
        expect_served(driver, "round " + std::to_string(round));
    }
    expect_ends_with_zero(driver);
}

// Whatever read the answers goes away: the next answer fails to be written,
// which once ended the driver with SIGPIPE wherever it stood. Now the work
// under way finishes (here a wallet is made after the reader has gone) and
// the driver ends with 0 when its input ends.
TEST(Driver, AReaderOfTheAnswersThatGoesAwayEndsNothing) {
    TempDir home, stick;
    ChildOptions options;
    options.program = BRISVANE_DRIVER_PATH;
    options.env = with(minimal_environment(), {{"BRISVANE_HOME", home.path()}, {"BRISVANE_TEST_MOUNT", stick.path()}});
    ChildProcess driver(options);
    driver.close_output();
    const json create = {{"id", 2},
                         {"cmd", "create_wallet"},
                         {"args",
                          {{"phrase", abandon_about().phrase},
                           {"password", "a password of the test"},
                           {"mount", stick.path()},
                           {"recover", true}}}};
    const std::string lines = R"({"id":1,"cmd":"get_networks"})" + std::string("\n") + create.dump() + "\n";
    ASSERT_TRUE(driver.write_input(lines));
    driver.close_input();
    auto status = driver.wait(std::chrono::seconds(120));
    ASSERT_TRUE(status.has_value()) << "the driver did not end";
    EXPECT_TRUE(status->exited) << "ended by signal " << status->signal;
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(home / "vault.json"));
    ASSERT_TRUE(std::filesystem::is_directory(stick / ".brisvane"));
    EXPECT_FALSE(std::filesystem::is_empty(stick / ".brisvane"));
}

// Integer ids come back exactly below 2^1024 - 2^970, where a double
// overflows: past 64 bits they once came back as the same double, and two
// requests could not be told apart. From there on (309 digits, every id of
// 310) the line is no JSON, and is answered with a null id.
TEST(Driver, IntegerIdsComeBackExactlyBelow2Pow1024Minus2Pow970AndFromThereTheLineIsNotJson) {
    DriverProcess driver;
    const std::string ids[] = {"18446744073709551616", "18446744073709551617", "-9223372036854775809",
                               "123456789012345678901234567890123456789012345678901234567890",
                               std::string(kBelowDoubleOverflow), "-" + std::string(kBelowDoubleOverflow)};
    for (const std::string &id : ids) {
        driver.send_line(R"({"id":)" + id + R"(,"cmd":"get_networks"})");
        driver.send_line(R"({"id":)" + id + R"(,"cmd":"no_such_command"})");
        driver.send_line(R"({"id":)" + id + R"(,"cmd":7})");
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(next_reply(driver).has_value()) << id;
    }
    const auto &lines = driver.transcript();
    ASSERT_EQ(lines.size(), 3 * std::size(ids));
    for (size_t i = 0; i < std::size(ids); ++i) {
        const std::string head = R"({"id":)" + ids[i] + ",";
        EXPECT_TRUE(lines[3 * i].starts_with(head + R"("ok":[)")) << lines[3 * i].substr(0, 80);
        EXPECT_EQ(lines[3 * i + 1], head + R"("err":"command no_such_command not found"})");
        EXPECT_EQ(lines[3 * i + 2], head + R"("err":"invalid request: \"cmd\" must be a string"})");
    }

    for (const std::string &id : {std::string(kDoubleOverflow), "1" + std::string(309, '0')}) {
        driver.send_line(R"({"id":)" + id + R"(,"cmd":"get_networks"})");
        auto refused = next_reply(driver);
        ASSERT_TRUE(refused.has_value()) << id.size() << " digits";
        EXPECT_EQ(*refused, json::parse(R"({"id":null,"err":"invalid request: not valid JSON"})")) << id.size();
        expect_served(driver, std::to_string(id.size()) + " digits");
    }
}

// ---- memory running out at every point of a request's way ------------------

struct SweptCommand {
    std::string_view name;
    std::string_view line;  // the request, id 7
    // One more answer that may come when allocations fail, or empty.
    std::string_view also;
};

void PrintTo(const SweptCommand &command, std::ostream *out) { *out << command.name; }

// unlock runs on the pool, get_status on the main thread; get_accounts is no
// command, answered by the front door. When the pool's first thread cannot
// be started because the system's thread start found no memory, the system
// says so as it does for any other want of resources (EAGAIN), and that is
// the answer. A key given twice whose first value is an array or an object
// (at the top and deeper) has that value replaced as the request is read:
// once the library's own release did it, which allocates, and the driver
// ended inside the reader.
const SweptCommand kSweptCommands[] = {
    {"unlock", R"({"id":7,"cmd":"unlock","args":{"password":"a password of the test"}})",
     R"({"id":7,"err":"task failed: no thread available to run the command"})"},
    {"get_status", R"({"id":7,"cmd":"get_status","args":{}})", ""},
    {"get_accounts", R"({"id":7,"cmd":"get_accounts","args":{}})", ""},
    {"repeated_keys", R"({"id":7,"cmd":"get_status","args":{"a":[1,2]},"args":{"b":{"c":[3]},"b":{}}})", ""},
};

// Allocations failing in a row; 0 is every allocation from the first on.
constexpr size_t kFailingInARow[] = {1, 2, 3, 6, 0};
// The allocations swept, counted from the driver's first read of a request.
constexpr size_t kSweptAllocations = 100;
// Drivers run at once, and how long each may take: generous, for a loaded
// machine; a driver that hangs is killed at its end and reported.
constexpr size_t kDriversAtOnce = 10;
constexpr auto kDriverTimeLimit = std::chrono::seconds(120);

class DriverOutOfMemory : public testing::TestWithParam<std::tuple<SweptCommand, size_t>> {};

// With allocations k to k+n-1 failing, counted from the first read of the
// request, for each k of the first hundred: the request is answered exactly
// once, and the driver ends with 0 at the end of its input. A command on
// the pool once went unanswered (its "task failed" text could not be made
// either), and the driver then waited for its answer for ever.
TEST_P(DriverOutOfMemory, EveryRequestIsAnsweredOnceAndTheDriverEndsWithZero) {
    if (sanitized()) GTEST_SKIP() << "a preloaded malloc cannot stand beside the sanitizers' own allocators";
    const auto &[command, in_a_row] = GetParam();

    FailingDriver unfailed_run = start_failing_driver(command.line, std::nullopt, 0);
    finish(unfailed_run, std::chrono::steady_clock::now() + kDriverTimeLimit);
    ASSERT_TRUE(unfailed_run.status && unfailed_run.status->exited && unfailed_run.status->code == 0)
        << "without failures: " << unfailed_run.output;
    const std::vector<std::string> unfailed_answers = answers_of(unfailed_run);
    ASSERT_EQ(unfailed_answers.size(), 1u) << unfailed_run.output;
    const std::string unfailed = unfailed_answers.front();
    ASSERT_TRUE(unfailed.starts_with(R"({"id":7,)")) << unfailed;

    size_t out_of_memory = 0, faults = 0;
    for (size_t first = 1; first <= kSweptAllocations && faults < 3; first += kDriversAtOnce) {
        std::vector<FailingDriver> runs;
        for (size_t from = first; from < first + kDriversAtOnce && from <= kSweptAllocations; ++from)
            runs.push_back(start_failing_driver(command.line, from, in_a_row));
        const auto deadline = std::chrono::steady_clock::now() + kDriverTimeLimit;
        for (FailingDriver &run : runs) {
            finish(run, deadline);
            if (auto fault = fault_of(run, unfailed, command.also)) {
                ADD_FAILURE() << command.name << ", allocations failing from number " << run.from << ", "
                              << (in_a_row == 0 ? std::string("all") : std::to_string(in_a_row))
                              << " in a row: " << *fault;
                ++faults;
            } else if (answers_of(run).front().ends_with(R"(,"err":"out of memory"})")) {
                ++out_of_memory;
            }
        }
    }
    // The failures reached the request's way.
    EXPECT_GT(out_of_memory, 0u);
}

INSTANTIATE_TEST_SUITE_P(Driver, DriverOutOfMemory,
                         testing::Combine(testing::ValuesIn(kSweptCommands), testing::ValuesIn(kFailingInARow)),
                         [](const testing::TestParamInfo<DriverOutOfMemory::ParamType> &swept) {
                             const size_t in_a_row = std::get<1>(swept.param);
                             return std::string(std::get<0>(swept.param).name) + "_" +
                                    (in_a_row == 0 ? std::string("all") : std::to_string(in_a_row)) + "_in_a_row";
                         });

}  // namespace
}  // namespace brisvane
