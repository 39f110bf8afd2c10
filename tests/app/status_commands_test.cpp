// lock, get_status, cancel_send, list_volumes, get_networks and
// generate_phrase: through the real driver process where the page's view is
// what matters, and through dispatch_command in this process where a session
// or a pending send has to be put in place first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "child_process.hpp"
#include "commands/commands.hpp"
#include "driver_process.hpp"
#include "keys/phrase.hpp"
#include "service/service.hpp"
#include "frame/frame.hpp"
#include "temp_dir.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Builds the get_status answer the tests expect: accounts appear only with with_accounts, and
// usb_mount is the mount path or null, with usb_present following it.
json status_json(bool has_vault, bool unlocked, std::optional<std::string> mount, bool with_accounts) {
    json accounts = json::array();
    if (with_accounts)
        for (const auto &a : test_accounts())
            accounts.push_back({{"index", a.index}, {"name", a.name}, {"evm", a.evm}, {"sol", a.sol}});
    return {{"has_vault", has_vault}, {"unlocked", unlocked}, {"usb_present", mount.has_value()},
            {"usb_mount", mount ? json(*mount) : json(nullptr)}, {"accounts", accounts}};
}

// No vault, locked, no stick and no accounts: what a fresh home reports.
const json empty_status = status_json(false, false, std::nullopt, false);

// ---------------------------------------------------------------------------
// In this process: a service over the program's own table, its state filled in
// by hand.

class StatusCommandsInProcess : public ::testing::Test, protected PullableStickPlaces {
protected:
    // Built over the program's own command table; inner is a reference into this same service, so
    // it must stay declared after service to be initialised from it.
    std::shared_ptr<Service> service = make_service(nullptr);
    Inner &inner = *service->inner();

    // A vault for test_wallet_id in home and its key on the stick, so get_status finds both and
    // reports the stick as the mount.
    void SetUp() override {
        write_test_vault(home.path(), test_vault(test_wallet_id));
        write_test_key(stick, test_wallet_id);
    }

    // Inline commands answer before dispatch_command returns.
    Reply call(std::string_view name, json args = json::object()) {
        // Only inline commands can be called this way; one that answered later would leave got
        // empty, which is reported and turned into an error so the caller's assertion fails.
        std::optional<Reply> got;
        EXPECT_TRUE(dispatch_command(*service, name, std::move(args), [&](Reply reply) { got = std::move(reply); }));
        if (!got) {
            ADD_FAILURE() << name << " did not answer inline";
            return std::unexpected("no answer");
        }
        return *got;
    }

    // Puts a session in place by hand, with a seed filled with 0xC3, and returns a pointer into
    // the optional's storage, which outlives the session so a test can see the bytes zeroed after
    // lock.
    const uint8_t *unlock() {
        auto session = inner.session.lock();
        session->emplace(std::string(test_wallet_id), filled_seed(0xC3));
        return (*session)->seed.data();
    }
    // A pending send with id 7, made now, gives lock and cancel_send something to drop.
    void prepare_send() { inner.pending_send.lock()->emplace(PendingSend{7, std::chrono::steady_clock::now()}); }
    bool has_session() { return inner.session.lock()->has_value(); }
    bool has_pending() { return inner.pending_send.lock()->has_value(); }
};

TEST_F(StatusCommandsInProcess, GetStatusReportsTheSessionOfThisWallet) {
    Reply locked = call("get_status");
    ASSERT_TRUE(locked) << locked.error();
    // Locked and unlocked differ only in the unlocked flag; the accounts are listed either way.
    EXPECT_EQ(json::parse(*locked), status_json(true, false, stick, true));
    unlock();
    Reply unlocked = call("get_status");
    ASSERT_TRUE(unlocked) << unlocked.error();
    EXPECT_EQ(json::parse(*unlocked), status_json(true, true, stick, true));
}

TEST_F(StatusCommandsInProcess, LockEndsTheSessionDropsThePendingSendAndReturnsTheStatus) {
    const uint8_t *seed = unlock();
    prepare_send();
    Reply reply = call("lock");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(json::parse(*reply), status_json(true, false, stick, true));
    EXPECT_FALSE(has_session());
    EXPECT_FALSE(has_pending());
    // All 64 seed bytes must be zero once lock drops the session.
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(seed[i], 0) << i;

    // Already locked, nothing pending: the same answer, nothing else.
    Reply again = call("lock");
    ASSERT_TRUE(again) << again.error();
    // Compared as raw text, so the second answer matches byte for byte.
    EXPECT_EQ(*again, *reply);
}

TEST_F(StatusCommandsInProcess, LockWorksWithoutAVault) {
    // Without the vault the answer is empty_status even though the stick still holds a key: no
    // vault means no mount reported and no accounts.
    std::filesystem::remove(home / "vault.json");
    unlock();
    prepare_send();
    Reply reply = call("lock");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(json::parse(*reply), empty_status);
    EXPECT_FALSE(has_session());
    EXPECT_FALSE(has_pending());
}

TEST_F(StatusCommandsInProcess, CancelSendDropsOnlyThePendingSendAndAnswersNull) {
    unlock();
    prepare_send();
    // The second pass checks that cancelling with nothing pending still answers null, and the
    // session survives both passes.
    for (int i = 0; i < 2; ++i) {  // the second time with nothing pending
        Reply reply = call("cancel_send");
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, "null");
        EXPECT_FALSE(has_pending());
        EXPECT_TRUE(has_session());
    }
}

// ---------------------------------------------------------------------------
// Through the driver, as the page sees them.

DriverProcess::Options driver_options(const std::string &home, const std::optional<std::string> &test_mount,
                                      const Environment &extra = {}) {
    // Home is always set, the test mount only when one is given, and the extra variables are
    // merged in last.
    DriverProcess::Options options;
    options.env = with(minimal_environment(), {{"BRISVANE_HOME", home}});
    if (test_mount) options.env["BRISVANE_TEST_MOUNT"] = *test_mount;
    options.env = with(options.env, extra);
    return options;
}

// The driver gets its folders through its own environment.
class StatusCommandsThroughDriver : public ::testing::Test, protected PullableStickPlaces {};

TEST_F(StatusCommandsThroughDriver, GetStatusFollowsTheFilesOnDisk) {
    // The first call of this driver gets id 1, hence the id in the exact transcript line.
    DriverProcess driver(driver_options(home.path(), stick));
    DriverReply fresh = driver.call("get_status");
    ASSERT_TRUE(fresh.ok) << fresh.error;
    EXPECT_EQ(fresh.value, empty_status);
    // The exact text: keys in the record's order, nothing between tokens.
    EXPECT_EQ(driver.transcript().back(),
              R"({"id":1,"ok":{"has_vault":false,"unlocked":false,"usb_present":false,"usb_mount":null,"accounts":[]}})");

    // The driver reads the disk on each call: a vault alone gives accounts but no mount, the key
    // on the stick adds the mount, and pulling the stick takes it away again.
    write_test_vault(home.path(), test_vault(test_wallet_id));
    DriverReply no_stick = driver.call("get_status");
    ASSERT_TRUE(no_stick.ok) << no_stick.error;
    EXPECT_EQ(no_stick.value, status_json(true, false, std::nullopt, true));

    write_test_key(stick, test_wallet_id);
    DriverReply paired = driver.call("get_status");
    ASSERT_TRUE(paired.ok) << paired.error;
    EXPECT_EQ(paired.value, status_json(true, false, stick, true));

    pull();
    DriverReply pulled = driver.call("get_status");
    ASSERT_TRUE(pulled.ok) << pulled.error;
    EXPECT_EQ(pulled.value, status_json(true, false, std::nullopt, true));
}

TEST_F(StatusCommandsThroughDriver, LockAndCancelSendWhenNothingIsOpen) {
    write_test_vault(home.path(), test_vault(test_wallet_id));
    write_test_key(stick, test_wallet_id);
    DriverProcess driver(driver_options(home.path(), stick));
    DriverReply locked = driver.call("lock");
    ASSERT_TRUE(locked.ok) << locked.error;
    EXPECT_EQ(locked.value, status_json(true, false, stick, true));
    DriverReply cancelled = driver.call("cancel_send");
    ASSERT_TRUE(cancelled.ok) << cancelled.error;
    EXPECT_TRUE(cancelled.value.is_null());
    // The second call of this driver, so id 2, with null as its answer.
    EXPECT_EQ(driver.transcript().back(), R"({"id":2,"ok":null})");
}

TEST_F(StatusCommandsThroughDriver, ListVolumesShowsTheTestFolderWithItsWalletIds) {
    write_test_key(stick, test_wallet_id);
    write_test_key(stick, other_wallet_id);
    // A file in the key folder that is not a key must not show up as a wallet.
    write_test_file(stick + "/.brisvane/notes.txt", "not a key file");
    DriverProcess driver(driver_options(home.path(), stick));
    DriverReply reply = driver.call("list_volumes");
    ASSERT_TRUE(reply.ok) << reply.error;
    ASSERT_TRUE(reply.value.is_array());
    ASSERT_FALSE(reply.value.empty());
    // The test folder comes after whatever the machine has mounted.
    json entry = reply.value.back();
    // The order of wallets on a volume is not fixed, so both lists are sorted before comparing.
    std::vector<std::string> wallets = entry["wallets"];
    std::ranges::sort(wallets);
    std::vector<std::string> expected{std::string(test_wallet_id), std::string(other_wallet_id)};
    std::ranges::sort(expected);
    EXPECT_EQ(wallets, expected);
    entry.erase("wallets");
    EXPECT_EQ(entry, (json{{"name", "TEST-MOUNT"}, {"mount", stick}, {"removable", true}}));

    const std::string raw = driver.transcript().back();
    // The raw line checks key order, with wallets after removable, which the parsed json
    // comparison cannot see.
    EXPECT_NE(raw.find(R"({"name":"TEST-MOUNT","mount":")" + stick + R"(","removable":true,"wallets":[")"),
              std::string::npos)
        << raw;

    // Gone from the very next call once the folder is.
    std::filesystem::remove_all(stick);
    // Every remaining volume is checked, since the machine's own mounts may still be listed.
    DriverReply after = driver.call("list_volumes");
    ASSERT_TRUE(after.ok) << after.error;
    for (const auto &volume : after.value) EXPECT_NE(volume["mount"], stick);
}

TEST_F(StatusCommandsThroughDriver, GetNetworksGivesTheElevenEntriesWithoutEndpoints) {
    // Both endpoints are local addresses whose paths contain private-, so a text search of the
    // answer finds any endpoint that leaks into it.
    DriverProcess driver(driver_options(home.path(), std::nullopt,
                                        {{"BRISVANE_RPC_BASE", "http://127.0.0.1:9/private-endpoint"},
                                         {"SOLANA_RPC_URL", "http://127.0.0.1:9/private-solana"}}));
    DriverReply reply = driver.call("get_networks");
    ASSERT_TRUE(reply.ok) << reply.error;
    const std::string raw = driver.transcript().back();
    EXPECT_EQ(raw.find("private-"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("rpc"), std::string::npos) << raw;

    // ordered_json keeps the keys in the order the driver wrote them, which the per-entry key
    // check relies on.
    const ordered_json entries = ordered_json::parse(raw)["ok"];
    const std::vector<std::string> ids = {"ethereum", "base",    "arbitrum",     "optimism",
                                          "polygon",  "bsc",     "avalanche",    "solana",
                                          "sepolia",  "base-sepolia", "solana-devnet"};
    ASSERT_EQ(entries.size(), ids.size());
    const std::vector<std::string> keys = {"id", "name", "kind", "chain_id", "symbol", "decimals", "explorer", "testnet"};
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(entries[i]["id"], ids[i]);
        std::vector<std::string> seen;
        for (const auto &item : entries[i].items()) seen.push_back(item.key());
        EXPECT_EQ(seen, keys);
    }
    // The first and last entries are checked as exact text, values and key order together.
    EXPECT_EQ(entries[0].dump(), R"({"id":"ethereum","name":"Ethereum","kind":"evm","chain_id":1,"symbol":"ETH",)"
                                 R"("decimals":18,"explorer":"https://etherscan.io","testnet":false})");
    EXPECT_EQ(entries[10].dump(), R"({"id":"solana-devnet","name":"Solana Devnet","kind":"solana","chain_id":0,)"
                                  R"("symbol":"SOL","decimals":9,"explorer":"https://explorer.solana.com","testnet":true})");
}

TEST_F(StatusCommandsThroughDriver, GeneratePhraseGivesTwelveOrTwentyFourListWords) {
    DriverProcess driver(driver_options(home.path(), std::nullopt));
    for (int words : {12, 24}) {
        SCOPED_TRACE(words);
        // Two phrases per count; they must differ, so the words cannot be fixed.
        DriverReply first = driver.call("generate_phrase", {{"words", words}});
        DriverReply second = driver.call("generate_phrase", {{"words", words}});
        ASSERT_TRUE(first.ok) << first.error;
        ASSERT_TRUE(second.ok) << second.error;
        const std::string phrase = first.value;
        // A phrase of n words has n − 1 spaces.
        EXPECT_EQ(std::ranges::count(phrase, ' '), words - 1);
        // List words in normal form with a valid checksum.
        auto normal = normalize_phrase(phrase);
        ASSERT_TRUE(normal) << normal.error().render();
        // normalize_phrase checks the words and the checksum; getting the same text back shows the
        // phrase was already in normal form.
        EXPECT_EQ(normal->view(), phrase);
        EXPECT_NE(second.value, first.value);
    }
}

TEST_F(StatusCommandsThroughDriver, GeneratePhraseRefusesOtherCountsAndArgumentsThatDoNotFit) {
    DriverProcess driver(driver_options(home.path(), std::nullopt));
    // Counts the phrase module refuses, 2^32 + 12 included (it must not wrap to 12).
    for (uint64_t words : {15ull, 0ull, 25ull, 4294967308ull, 18446744073709551615ull}) {
        DriverReply reply = driver.call("generate_phrase", {{"words", words}});
        EXPECT_FALSE(reply.ok) << words;
        EXPECT_EQ(reply.error, "word count must be 12 or 24") << words;
    }
    const std::string prefix = R"(invalid args for command generate_phrase: "words" )";
    // Sent as raw lines so the exact JSON text of each argument reaches the driver; the error
    // names the argument and quotes the value as it was written.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"words":12.5})", "must be an unsigned 64-bit integer, got 12.5"},
        {R"({"words":-12})", "must be an unsigned 64-bit integer, got -12"},
        {R"({"words":"0"})", R"(must be an unsigned 64-bit integer, got "0")"},
        {R"({"words":"12"})", R"(must be an unsigned 64-bit integer, got "12")"},
        {R"({"words":null})", "must be an unsigned 64-bit integer, got null"},
        {R"({"count":12})", "is missing"},
    };
    // Ids start at 100, clear of the ids the earlier calls used, and reply waits for the answer
    // with that id.
    int64_t id = 100;
    for (const auto &[args, message] : cases) {
        SCOPED_TRACE(args);
        driver.send_line(R"({"id":)" + std::to_string(id) + R"(,"cmd":"generate_phrase","args":)" + args + "}");
        DriverReply reply = driver.reply(id++);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, prefix + message);
    }
}

// ---------------------------------------------------------------------------
// Real mounts under /media, made in a private mount namespace around the
// driver (the host's mount table is not touched). Needs root.

bool can_mount_privately() {
    // Needs root; the probe then runs the steps a namespace driver would, chained with &&, so only
    // a zero exit, with every step succeeding, allows the real-mount test.
    if (::geteuid() != 0) return false;
    ChildOptions probe;
    probe.program = "/usr/bin/unshare";
    probe.args = {"--mount", "/bin/sh", "-c",
                  "mount --make-rprivate / && test -d /media && mount -t tmpfs -o size=1m tmpfs /media"};
    return run_program(probe).status.code == 0;
}

// A program that makes the namespace, mounts a tmpfs over /media and one per
// name under it (in this order), copies each source folder's contents in,
// and then becomes the driver.
std::string namespace_driver(const TempDir &scratch, const std::vector<std::pair<std::string, std::string>> &mounts) {
    // set -e stops the script at the first failed step; making / recursively private keeps the new
    // mounts out of the host's table.
    std::string setup = "set -e; mount --make-rprivate /; mount -t tmpfs -o size=1m tmpfs /media; ";
    for (const auto &[name, source] : mounts) {
        const std::string target = "\"/media/" + name + "\"";
        // Each name gets its own tmpfs, so it is a separate mount point; copying source/. brings
        // the hidden key folder along.
        setup += "mkdir " + target + "; mount -t tmpfs -o size=1m tmpfs " + target + "; cp -a '" + source +
                 "/.' " + target + "; ";
    }
    // exec replaces the shell with the driver, so the driver keeps the pipes the test talks over.
    setup += "exec '" + std::string(BRISVANE_DRIVER_PATH) + "'";
    const std::string path = scratch / "namespace-driver";
    // The whole setup goes in as one single-quoted argument, so each ' inside it, from the quoted
    // source paths, becomes '\'' : close the quote, add an escaped quote, reopen.
    write_test_file(path, "#!/bin/sh\nexec /usr/bin/unshare --mount /bin/sh -c '" + [&] {
        std::string quoted;
        for (char c : setup) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted;
    }() + "'\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// The key folder is copied into both FIRST and SECOND, and the stick holds a key for the same
// wallet, so three places qualify and get_status must name the first one scanned.
TEST_F(StatusCommandsThroughDriver, OnRealMountsTheFirstStickInScanOrderWinsAndPathsMustBeText) {
    if (!can_mount_privately()) GTEST_SKIP() << "needs root and a private mount namespace with /media";
    TempDir scratch;
    write_test_vault(home.path(), test_vault(test_wallet_id));
    const std::string keyed = scratch / "keyed";
    std::filesystem::create_directory(keyed);
    write_test_key(keyed, test_wallet_id);
    write_test_key(stick, test_wallet_id, 0x77);  // the test folder comes last in scan order

    {
        DriverProcess::Options options = driver_options(home.path(), stick);
        options.program = namespace_driver(scratch, {{"FIRST", keyed}, {"SECOND", keyed}});
        DriverProcess driver(options);
        DriverReply status = driver.call("get_status");
        ASSERT_TRUE(status.ok) << status.error;
        EXPECT_EQ(status.value, status_json(true, false, "/media/FIRST", true));
        DriverReply volumes = driver.call("list_volumes");
        ASSERT_TRUE(volumes.ok) << volumes.error;
        const json id_list = json::array({test_wallet_id});
        // /media is itself a tmpfs mount with no key folder, so it is listed with no wallets, and
        // the test folder still comes last.
        const json expected = json::array({
            {{"name", "media"}, {"mount", "/media"}, {"removable", true}, {"wallets", json::array()}},
            {{"name", "FIRST"}, {"mount", "/media/FIRST"}, {"removable", true}, {"wallets", id_list}},
            {{"name", "SECOND"}, {"mount", "/media/SECOND"}, {"removable", true}, {"wallets", id_list}},
            {{"name", "TEST-MOUNT"}, {"mount", stick}, {"removable", true}, {"wallets", id_list}},
        });
        EXPECT_EQ(volumes.value, expected);
    }
    {
        // A mount path that is not UTF-8: shown with U+FFFD in the status, and
        // list_volumes cannot write it at all.
        DriverProcess::Options options = driver_options(home.path(), std::nullopt);
        // The byte \xff cannot occur in UTF-8, so this mount name is not text; no test mount is
        // set, so this mount is the only candidate.
        options.program = namespace_driver(scratch, {{"bad\xff", keyed}});
        DriverProcess driver(options);
        DriverReply status = driver.call("get_status");
        ASSERT_TRUE(status.ok) << status.error;
        // EF BF BD is U+FFFD in UTF-8, put in place of the bad byte.
        EXPECT_EQ(status.value, status_json(true, false, "/media/bad\xef\xbf\xbd", true));
        DriverReply volumes = driver.call("list_volumes");
        EXPECT_FALSE(volumes.ok);
        EXPECT_EQ(volumes.error, "string is not valid UTF-8");
    }
}

}  // namespace
}  // namespace brisvane
