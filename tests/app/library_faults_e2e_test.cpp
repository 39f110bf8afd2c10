// The real driver with allocations failing (tests/preload/failing_malloc.c)
// where the cryptographic and network libraries work: a failure is that
// request's error, never a wrong value, a fault that outlives the request or
// a request sent to a node the user did not name. And the libraries are set
// up before any request: a set-up that fails ends start-up plainly.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <secp256k1_preallocated.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "failing_driver.hpp"
#include "fake_node.hpp"
#include "keys/phrase.hpp"
#include "recovery_phrases.hpp"
#include "temp_dir.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Drivers run at once, and how long a batch may take: generous, for a loaded
// machine; a driver that hangs is killed at its batch's end and reported.
constexpr size_t kDriversAtOnce = 10;
constexpr auto kBatchTimeLimit = std::chrono::seconds(120);

// The sanitizers' runtimes bring allocators of their own, which a preloaded
// malloc cannot stand beside.
bool sanitized() { return std::getenv("BRISVANE_SANITIZED") != nullptr; }

// A driver on a data folder of its own with the failing malloc preloaded:
// allocation `from` fails, counted from the first read of a request, and
// no other; with `from` 0 none fails. `env` is added to the minimal
// environment.
FailingDriver start_driver(std::unique_ptr<TempDir> home, const Environment &env, size_t from) {
    FailingDriver run;
    run.from = from;
    ChildOptions options;
    options.program = BRISVANE_DRIVER_PATH;
    options.env = with(with(minimal_environment(), env), {{"BRISVANE_HOME", home->path()},
                                                          {"LD_PRELOAD", BRISVANE_FAILING_MALLOC_PATH},
                                                          {"BRISVANE_FAIL_ALLOC_FROM", std::to_string(from)},
                                                          {"BRISVANE_FAIL_ALLOC_COUNT", "1"}});
    run.home = std::move(home);
    run.child = std::make_unique<ChildProcess>(options);
    return run;
}

// The whole lines of the output that are answers (events left out).
size_t answered_lines(const std::string &output) {
    size_t answered = 0;
    for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const json line = json::parse(output.substr(start, end - start), nullptr, false);
        if (!(line.is_object() && line.contains("event"))) ++answered;
    }
    return answered;
}

// Sends `line` and reads until one more answer has come, the output has
// ended, or the deadline has passed.
void ask(FailingDriver &run, const std::string &line, Clock::time_point deadline) {
    using namespace std::chrono;
    const size_t before = answered_lines(run.output);
    if (!run.child->output_ended() && !run.child->write_input(line + "\n")) return;
    while (!run.child->output_ended() && answered_lines(run.output) == before && Clock::now() < deadline)
        run.child->read_output(run.output, duration_cast<milliseconds>(deadline - Clock::now()) + milliseconds(1));
}

// For each `from` of 0 (nothing fails) to `last`, a driver made by `start`
// is given `lines` one at a time, each once the one before is answered, then
// the end of its input; `check` looks at each run once it has ended (or its
// time is up).
void sweep(size_t last, const std::vector<std::string> &lines, const std::function<FailingDriver(size_t)> &start,
           const std::function<void(const FailingDriver &)> &check) {
    for (size_t first = 0; first <= last; first += kDriversAtOnce) {
        std::vector<FailingDriver> runs;
        for (size_t from = first; from < first + kDriversAtOnce && from <= last; ++from) runs.push_back(start(from));
        const auto deadline = Clock::now() + kBatchTimeLimit;
        for (const std::string &line : lines)
            for (FailingDriver &run : runs) ask(run, line, deadline);
        for (FailingDriver &run : runs) {
            run.child->close_input();
            finish(run, deadline);
            check(run);
        }
    }
}

// The answers of a run, parsed; a line that is not JSON fails the test.
std::vector<json> parsed_answers(const FailingDriver &run) {
    std::vector<json> answers;
    for (const std::string &line : answers_of(run)) {
        answers.push_back(json::parse(line, nullptr, false));
        EXPECT_FALSE(answers.back().is_discarded()) << "allocation " << run.from << ": not JSON: " << line;
    }
    return answers;
}

// The run ended by itself, not by a signal (the status of a run that ends
// on a failed allocation is the front door's business, not checked here).
void expect_not_killed(const FailingDriver &run) {
    ASSERT_TRUE(run.status.has_value()) << "allocation " << run.from << ": the driver did not end in time; output: "
                                        << run.output;
    EXPECT_TRUE(run.status->exited) << "allocation " << run.from << ": ended by signal " << run.status->signal
                                    << "; output: " << run.output;
}

// Whether the phrase's last bits are the leading bits of the SHA-256 of the
// entropy its words carry (BIP-39), hashed here with OpenSSL's own one-shot
// function, apart from the phrase module.
bool checksum_holds(const std::string &phrase) {
    std::vector<bool> bits;
    size_t words = 0;
    for (size_t start = 0; start <= phrase.size(); ++words) {
        const size_t end = std::min(phrase.find(' ', start), phrase.size());
        const auto word = std::find(kBip39EnglishWords.begin(), kBip39EnglishWords.end(),
                                    std::string_view(phrase).substr(start, end - start));
        if (word == kBip39EnglishWords.end()) return false;
        const auto index = static_cast<unsigned>(word - kBip39EnglishWords.begin());
        for (int b = 10; b >= 0; --b) bits.push_back((index >> b) & 1u);
        start = end + 1;
    }
    if (words != 12 && words != 24) return false;
    const size_t checksum_bits = words / 3;
    std::vector<uint8_t> entropy((bits.size() - checksum_bits) / 8);
    for (size_t i = 0; i < entropy.size() * 8; ++i)
        if (bits[i]) entropy[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    std::array<uint8_t, SHA256_DIGEST_LENGTH> hash{};
    if (SHA256(entropy.data(), entropy.size(), hash.data()) == nullptr) {
        ADD_FAILURE() << "SHA-256 failed in the test's own checksum";
        return false;
    }
    for (size_t i = 0; i < checksum_bits; ++i)
        if (bits[entropy.size() * 8 + i] != static_cast<bool>((hash[0] >> (7 - i)) & 1u)) return false;
    return true;
}

TEST(LibraryFaults, TheChecksumCheckKnowsARightPhraseFromAWrongOne) {
    EXPECT_TRUE(checksum_holds(abandon_about().phrase));
    EXPECT_TRUE(checksum_holds(legal_winner().phrase));
    EXPECT_FALSE(checksum_holds("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                                "abandon abandon"));
    EXPECT_FALSE(checksum_holds("abandon about"));
}

std::string request(int id, std::string_view cmd, const json &args) {
    return json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

// A phrase used to be made from the hash's result unchecked: with the hash
// failing, "ok" came with words whose checksum was wrong, and a failure in
// the hashing library's first use crashed the driver. Four phrases per
// driver, with each of the first 80 allocations failing in turn: every
// phrase that comes back has a right checksum, and no driver is killed.
TEST(LibraryFaults, EveryPhraseGivenOutHasARightChecksum) {
    if (sanitized()) GTEST_SKIP() << "a preloaded malloc cannot stand beside the sanitizers' own allocators";
    const std::vector<std::string> lines = {
        request(1, "generate_phrase", {{"words", 12}}), request(2, "generate_phrase", {{"words", 24}}),
        request(3, "generate_phrase", {{"words", 12}}), request(4, "generate_phrase", {{"words", 24}})};
    size_t phrases = 0, refused = 0;
    sweep(
        80, lines, [](size_t from) { return start_driver(std::make_unique<TempDir>(), {}, from); },
        [&](const FailingDriver &run) {
            expect_not_killed(run);
            for (const json &answer : parsed_answers(run)) {
                if (answer.contains("ok")) {
                    ++phrases;
                    EXPECT_TRUE(answer["ok"].is_string() && checksum_holds(answer["ok"].get<std::string>()))
                        << "allocation " << run.from << ": " << answer.dump();
                } else {
                    ++refused;
                }
            }
        });
    // The failures reached the requests, and most of them still gave phrases.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(phrases, 81u * 2);
}

// One failed allocation in the libraries' first use used to break them for
// the whole process: every later unlock with the right password answered
// "kdf: HKDF unavailable" until a restart. With each of the first 80
// allocations failing in turn (in a new phrase or in the first unlock), a
// second unlock with the right password opens the wallet: an unlock takes
// far more allocations than that, so the failure never reaches the second.
TEST(LibraryFaults, AnUnlockAfterAFailedRequestOpensTheWallet) {
    if (sanitized()) GTEST_SKIP() << "a preloaded malloc cannot stand beside the sanitizers' own allocators";
    const std::string password = "a password of the test";
    WalletPlaces places;
    save_test_vault(abandon_about().phrase, password, places.stick.path());
    const std::string vault = read_test_file(places.home / "vault.json");
    ASSERT_FALSE(vault.empty());

    const std::vector<std::string> lines = {request(1, "generate_phrase", {{"words", 12}}),
                                            request(2, "unlock", {{"password", password}}),
                                            request(3, "unlock", {{"password", password}})};
    size_t opened = 0;
    sweep(
        80, lines,
        [&](size_t from) {
            auto home = std::make_unique<TempDir>();
            write_test_file(*home / "vault.json", vault);
            return start_driver(std::move(home), {{"BRISVANE_TEST_MOUNT", places.stick.path()}}, from);
        },
        [&](const FailingDriver &run) {
            expect_not_killed(run);
            const std::vector<json> answers = parsed_answers(run);
            const auto last = std::find_if(answers.begin(), answers.end(),
                                           [](const json &answer) { return answer.value("id", json()) == 3; });
            ASSERT_NE(last, answers.end()) << "allocation " << run.from << ": no answer to the second unlock: "
                                           << run.output;
            EXPECT_TRUE(last->contains("ok") && (*last)["ok"].value("unlocked", false))
                << "allocation " << run.from << ": " << last->dump();
            if (last->contains("ok")) ++opened;
        });
    EXPECT_EQ(opened, 81u);
}

// When the name of a network's override variable could not be made, the
// override was dropped and the request went to the network's public node.
// With each of the first 200 allocations of a balance request failing in
// turn (the overrides are read among them), the answer is the test node's,
// "out of memory" or another error, never one from elsewhere, and nothing
// goes anywhere but the test node: every other host is reachable only
// through a proxy that records whatever reaches it (the public node is never
// called, whether this machine could reach it or not).
TEST(LibraryFaults, ABalanceRequestGoesNowhereButTheOverride) {
    if (sanitized()) GTEST_SKIP() << "a preloaded malloc cannot stand beside the sanitizers' own allocators";
    FakeNode node, elsewhere;
    node.on("eth_chainId", json("0xaa36a7"));
    node.on("eth_getBalance", json("0x10"));
    TempDir folder;
    write_test_vault(folder.path(), test_vault(test_wallet_id));
    const std::string vault = read_test_file(folder / "vault.json");
    const std::string proxy = "http://127.0.0.1:" + std::to_string(elsewhere.port());
    const Environment env = {{"BRISVANE_RPC_SEPOLIA", node.url()},
                             {"http_proxy", proxy},
                             {"https_proxy", proxy},
                             {"HTTPS_PROXY", proxy},
                             {"all_proxy", proxy},
                             {"ALL_PROXY", proxy},
                             {"no_proxy", "127.0.0.1"},
                             {"NO_PROXY", "127.0.0.1"}};
    size_t from_the_node = 0, override_unread = 0;
    // The override's name is made at one allocation of the request's. The
    // count takes in every thread's allocations, and on a loaded machine the
    // stick watch's pass can fall among the request's in any run, moving
    // that allocation to another number than its run fails: a sweep can pass
    // it by. So the sweep is made again, a few times at most, until one of
    // its runs failed there; every run of every sweep is judged.
    constexpr int kSweepsAtMost = 3;
    for (int round = 0; round < kSweepsAtMost && override_unread == 0; ++round) {
        sweep(
            200, {request(1, "get_balances", {{"network", "sepolia"}, {"account", 0}})},
            [&](size_t from) {
                auto home = std::make_unique<TempDir>();
                write_test_file(*home / "vault.json", vault);
                return start_driver(std::move(home), env, from);
            },
            [&](const FailingDriver &run) {
                expect_not_killed(run);
                for (const json &answer : parsed_answers(run)) {
                    const std::string text = answer.dump();
                    if (text.find("the endpoint override of sepolia cannot be read") != std::string::npos)
                        ++override_unread;
                    EXPECT_EQ(text.find("resolve"), std::string::npos) << "allocation " << run.from << ": " << text;
                    EXPECT_EQ(text.find("publicnode"), std::string::npos) << "allocation " << run.from << ": " << text;
                    if (answer.contains("ok")) {
                        ++from_the_node;
                        EXPECT_EQ(answer["ok"]["assets"].at(0)["raw"], "16") << "allocation " << run.from << ": " << text;
                    }
                }
            });
    }
    for (const NodeRequest &reached : elsewhere.requests())
        ADD_FAILURE() << "a request went elsewhere: " << reached.method << " " << reached.target;
    EXPECT_GT(from_the_node, 0u);
    // Some of the failures fell where the override's name is made.
    EXPECT_GT(override_unread, 0u);
    EXPECT_FALSE(node.requests().empty());
}

// An OpenSSL configuration that loads only the base provider, which has no
// digests: SHA-256 cannot be fetched.
void write_openssl_without_digests(const std::string &path) {
    write_test_file(path, "openssl_conf = openssl_init\n"
                          "[openssl_init]\n"
                          "providers = provider_sect\n"
                          "[provider_sect]\n"
                          "base = base_sect\n"
                          "[base_sect]\n"
                          "activate = 1\n");
}

// The libraries are set up before the first request, and a set-up that
// fails ends the program at once with one line and exit code 1: here
// OpenSSL's configuration loads only its base provider, which has no
// digests. Its first hash used to fail inside a request instead, and the
// driver answered "ok" with a phrase made from the hash it never got.
TEST(LibraryFaults, ASetUpThatFailsEndsStartUpWithOneLine) {
    TempDir folder;
    write_openssl_without_digests(folder / "openssl.cnf");
    ChildOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "printf '%s\\n' \"$1\" | \"$0\" 2>\"$2\"", BRISVANE_DRIVER_PATH,
                    request(1, "generate_phrase", {{"words", 12}}), folder / "stderr"};
    options.env = with(minimal_environment(), {{"BRISVANE_HOME", folder / "home"},
                                               {"OPENSSL_CONF", folder / "openssl.cnf"}});
    const ProgramRun run = run_program(options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.output, "") << "no request is served";
    EXPECT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 1);
    const std::string said = read_test_file(folder / "stderr");
    EXPECT_TRUE(said.starts_with("brisvane-driver: setting up the libraries failed: OpenSSL: fetching SHA-256 "
                                 "failed"))
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(said.ends_with("\n")) << said;
}

constexpr std::string_view kSetUpFailed = "brisvane-driver: setting up the libraries failed: ";

// A driver started with nothing to read, run to its end.
struct StartRun {
    ProgramRun run;
    std::string errors;  // all it wrote on standard error
};

// Runs the driver, started under `argv0` (its path when unset), with `env`
// added to the minimal environment and a data folder of its own.
StartRun run_start(const Environment &env, const std::optional<std::string> &argv0) {
    TempDir folder;
    ChildOptions options;
    options.program = BRISVANE_DRIVER_PATH;
    options.argv0 = argv0;
    options.env = with(with(minimal_environment(), env), {{"BRISVANE_HOME", folder / "home"}});
    options.error_file = folder / "stderr";
    StartRun start;
    start.run = run_program(options);
    start.errors = read_test_file(folder / "stderr");
    return start;
}

// What is wrong with a start that ended on a failed set-up, or nothing: it
// ended with 1 and wrote the one line of a failed set-up, under the
// driver's own name.
std::optional<std::string> set_up_fault(const StartRun &start) {
    if (start.run.timed_out) return "the driver did not end in time";
    if (!start.run.status.exited) return "ended by signal " + std::to_string(start.run.status.signal);
    if (start.run.status.code != 1) return "ended with " + std::to_string(start.run.status.code);
    if (!start.errors.starts_with(kSetUpFailed)) return "not the set-up's line: " + start.errors;
    if (std::count(start.errors.begin(), start.errors.end(), '\n') != 1 || !start.errors.ends_with('\n'))
        return "not one line: " + start.errors;
    return std::nullopt;
}

// libsecp256k1's context is one block of a size the library tells. Each
// allocation of that size fails in turn, counted from the driver's main
// (in the image it restarts as, too), until one is the context's: the run
// whose set-up fails naming libsecp256k1. Every run before it ended by
// itself (with 0, having nothing to read, or with a failed set-up's line);
// a run killed or hung fails the test. Nothing when none of the first 40
// was the context's.
std::optional<StartRun> start_without_secp256k1_memory(const std::optional<std::string> &argv0) {
    const size_t context_size = secp256k1_context_preallocated_size(SECP256K1_CONTEXT_NONE);
    for (size_t from = 1; from <= 40; ++from) {
        StartRun start = run_start({{"LD_PRELOAD", BRISVANE_FAILING_MALLOC_PATH},
                                    {"BRISVANE_FAIL_ALLOC_ARM_AT_READ", "0"},
                                    {"BRISVANE_FAIL_ALLOC_SIZE", std::to_string(context_size)},
                                    {"BRISVANE_FAIL_ALLOC_FROM", std::to_string(from)},
                                    {"BRISVANE_FAIL_ALLOC_COUNT", "1"}},
                                   argv0);
        const auto context = "allocation " + std::to_string(from) + " of " + std::to_string(context_size) +
                             " bytes: ";
        if (start.run.timed_out || !start.run.status.exited) {
            ADD_FAILURE() << context << set_up_fault(start).value_or("");
            return std::nullopt;
        }
        if (start.run.status.code == 0 && start.errors.empty()) continue;
        if (const auto fault = set_up_fault(start)) {
            ADD_FAILURE() << context << *fault;
            return std::nullopt;
        }
        if (start.errors.find("libsecp256k1") != std::string::npos) return start;
    }
    ADD_FAILURE() << "no failed allocation of " << context_size << " bytes was libsecp256k1's context";
    return std::nullopt;
}

// libsecp256k1 made its context with its own allocation, and a failed one
// ended the driver inside the library: "[libsecp256k1] internal consistency
// check failed: Out of memory" and an abort, before set-up could say why.
TEST(LibraryFaults, Libsecp256k1WithoutMemoryEndsStartUpWithOneLine) {
    if (sanitized()) GTEST_SKIP() << "a preloaded malloc cannot stand beside the sanitizers' own allocators";
    const auto start = start_without_secp256k1_memory(std::nullopt);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->errors, std::string(kSetUpFailed) + "libsecp256k1: making a context failed: out of memory\n");
    EXPECT_EQ(start->run.status.code, 1);
    EXPECT_EQ(start->run.output, "");
}

// The set-up's line took its name from how the driver was started: under
// an empty name it began ": setting up", under a name with a line feed it
// was two lines. Under any name it is the driver's own, on one line.
TEST(LibraryFaults, AFailedSetUpNamesTheDriverWhateverItIsStartedAs) {
    TempDir folder;
    write_openssl_without_digests(folder / "openssl.cnf");
    for (const std::string argv0 : {"", "brisvane-driver\nbrisvane: all is well", "another name"}) {
        SCOPED_TRACE("started as \"" + argv0 + "\"");
        const StartRun unfetched = run_start({{"OPENSSL_CONF", folder / "openssl.cnf"}}, argv0);
        EXPECT_EQ(set_up_fault(unfetched), std::nullopt);
        EXPECT_TRUE(unfetched.errors.starts_with(std::string(kSetUpFailed) + "OpenSSL: fetching SHA-256 failed"))
            << unfetched.errors;
        if (sanitized()) continue;  // a preloaded malloc cannot stand beside the sanitizers' allocators
        const auto unmade = start_without_secp256k1_memory(argv0);
        ASSERT_TRUE(unmade.has_value());
        EXPECT_EQ(set_up_fault(*unmade), std::nullopt);
    }
}

}  // namespace
}  // namespace brisvane
