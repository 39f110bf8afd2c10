// import_vault, add_account and rename_account run in-process against real
// files: a temporary data folder and a temporary folder offered as the stick.
#include "commands/commands.hpp"

#include "base/files.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "patience.hpp"
#include "recovery_phrases.hpp"
#include "temp_dir.hpp"
#include "vault/vault_file.hpp"
#include "wallet_places.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brisvane {
namespace {

using nlohmann::json;

// Every account the tests build is derived from this phrase's seed, so stored accounts and
// expected ones can be compared field by field.
const std::string kPhrase = abandon_about().phrase;

Seed test_seed() { return phrase_to_seed(kPhrase).value(); }

// Derives the account at this index from the shared seed and gives it the name; value() throws if
// derivation fails, which ends the test rather than comparing against nothing.
AccountMeta account(uint32_t index, std::string name) { return make_account(test_seed(), index, name).value(); }

VaultFile vault_with(std::vector<AccountMeta> accounts) { return test_vault(test_wallet_id, std::move(accounts)); }

// Searches the full command table, not one group, so any of the three commands is found; a name
// not in the table throws instead of returning a dangling row.
const CommandRow &row(std::string_view name) {
    for (const auto &r : command_table())
        if (r.name == name) return r;
    throw std::runtime_error("no row " + std::string(name));
}

// WalletPlaces provides the data folder (home), the folder offered as the stick and the two wallet
// ids. SetUp puts test_wallet_id's key file on that stick, so the commands find a paired stick
// unless a test uses another wallet.
class AccountCommands : public ::testing::Test, protected WalletPlaces {
protected:
    void SetUp() override { write_test_key(stick.path(), test_wallet_id); }

    Reply run(std::string_view command, json args) { return run_command(row(command), std::move(args), inner); }
    // Installs a session for the given wallet id with the shared seed, holding the session lock
    // while it is set.
    void unlock_as(std::string_view wallet_id) { inner->session.lock()->emplace(std::string(wallet_id), test_seed()); }
    void put(const VaultFile &vault) { ASSERT_TRUE(save_vault(vault)); }
    std::string vault_text() const { return read_test_file(home / "vault.json"); }
    VaultFile stored() const { return load_vault().value(); }

    // The one shared state handed to every command run by this fixture; tests inspect its session
    // and pending send afterwards.
    std::shared_ptr<Inner> inner = std::make_shared<Inner>();
};

json account_json(const AccountMeta &a) { return {{"index", a.index}, {"name", a.name}, {"evm", a.evm}, {"sol", a.sol}}; }

TEST(AccountCommandRows, AllThreeRunOnTheMainThread) {
    std::vector<std::string> names;
    for (const auto &r : account_commands()) {
        names.emplace_back(r.name);
        EXPECT_EQ(r.runs, Runs::main_thread) << r.name;
    }
    // The account group holds exactly these two names, in this order.
    EXPECT_EQ(names, (std::vector<std::string>{"add_account", "rename_account"}));
    // import_vault has its row in the wallet group, and runs on the main
    // thread like these two.
    const auto wallet = wallet_commands();
    const auto import = std::ranges::find(wallet, "import_vault", &CommandRow::name);
    ASSERT_NE(import, wallet.end());
    EXPECT_EQ(import->runs, Runs::main_thread);
    for (std::string_view name : {"import_vault", "add_account", "rename_account"})
        EXPECT_EQ(row(name).runs, Runs::main_thread) << name;
}

TEST_F(AccountCommands, AddAccountTakesTheNextIndexAndDefaultName) {
    // The indices are 0, 1 and 5, so the next index is one past the largest, 6, not the count 3. A
    // name of blanks only counts as empty, so the default name is index plus one: "Account 7".
    put(vault_with({account(0, "Main"), account(1, "Account 2"), account(5, "Far")}));
    unlock_as(test_wallet_id);

    Reply reply = run("add_account", {{"name", "   "}});
    ASSERT_TRUE(reply) << reply.error();

    const VaultFile after = stored();
    ASSERT_EQ(after.accounts.size(), 4u);
    const AccountMeta expected = account(6, "Account 7");
    EXPECT_EQ(after.accounts.back(), expected);
    EXPECT_EQ(after.accounts[2].index, 5u);  // the earlier ones as they were
    // The whole file text must equal a fresh serialization of the four accounts, so the earlier
    // entries come through byte for byte.
    EXPECT_EQ(vault_text(), vault_to_json(vault_with({account(0, "Main"), account(1, "Account 2"),
                                                       account(5, "Far"), expected})));

    const json status = json::parse(*reply);
    EXPECT_EQ(status["has_vault"], true);
    EXPECT_EQ(status["unlocked"], true);
    EXPECT_EQ(status["usb_present"], true);
    EXPECT_EQ(status["usb_mount"], stick.path());
    EXPECT_EQ(status["accounts"].back(), account_json(expected));
    // The session is still there and still opens this wallet.
    EXPECT_TRUE(inner->session.lock()->has_value());
}

TEST_F(AccountCommands, AddAccountOnAVaultWithoutAccountsStartsAtZero) {
    put(vault_with({}));
    unlock_as(test_wallet_id);
    Reply reply = run("add_account", {{"name", ""}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(stored().accounts, std::vector<AccountMeta>{account(0, "Account 1")});
}

TEST_F(AccountCommands, NamesLoseUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char *typed;
        const char *name;  // nullptr: the default name
    };
    const Case cases[] = {
        {"  Savings \t", "Savings"},
        {"\u3000\u00A0Pot of gold\u2029\u0085", "Pot of gold"},
        {"My  pot", "My  pot"},
        // Not White_Space, so kept: zero-width space, Mongolian vowel separator.
        {"\u200BX\u200B", "\u200BX\u200B"},
        {"\u180E", "\u180E"},
        {"", nullptr},
        {"\u00A0", nullptr},
        {" \u2000\u200A\u1680\u205F\u202F\u2028\r\n\v\f", nullptr},
    };
    put(vault_with({account(0, "Account 1")}));
    unlock_as(test_wallet_id);
    // Account 0 already exists, so the first case gets index 1 and each successful addition moves
    // to the next. The empty-name case is the sixth, so it gets index 6 and the default name
    // "Account 7".
    uint32_t index = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        Reply reply = run("add_account", {{"name", c.typed}});
        ASSERT_TRUE(reply) << reply.error();
        const AccountMeta added = stored().accounts.back();
        EXPECT_EQ(added.index, index);
        EXPECT_EQ(added.name, c.name != nullptr ? std::string(c.name) : "Account " + std::to_string(index + 1));
        ++index;
    }
}

TEST_F(AccountCommands, AddAccountNeedsTheSessionOfThisWallet) {
    put(vault_with({account(0, "Account 1")}));
    const std::string before = vault_text();

    Reply locked = run("add_account", {{"name", "x"}});
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "Unlock the wallet first");

    // A session for another wallet is refused like no session at all, and the vault file stays
    // byte-identical.
    unlock_as(other_wallet_id);
    Reply other = run("add_account", {{"name", "x"}});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "session belongs to a different wallet");
    EXPECT_EQ(vault_text(), before);
    // The other wallet's session is left alone.
    auto session = inner->session.lock();
    ASSERT_TRUE(session->has_value());
    EXPECT_EQ((*session)->wallet_id, other_wallet_id);
}

TEST_F(AccountCommands, AddAccountWithoutAVaultSaysWhereItLooked) {
    unlock_as(test_wallet_id);
    Reply reply = run("add_account", {{"name", "x"}});
    ASSERT_FALSE(reply);
    // The message names the vault path and ends with the system's text for a missing file.
    EXPECT_EQ(reply.error(), "no wallet found at " + (home / "vault.json") + ": " +
                                 std::error_code(ENOENT, std::generic_category()).message());
    EXPECT_FALSE(vault_exists());
}

TEST_F(AccountCommands, AddAccountPastTheLastChildNumberChangesNothing) {
    // 2^31 - 1 is the last index a path can hold; 2^32 - 1 must not wrap to 0.
    for (uint32_t largest : {2147483647u, 4294967295u}) {
        SCOPED_TRACE(largest);
        AccountMeta far{largest, "far", "0x00", "x"};
        put(vault_with({account(0, "Account 1"), far}));
        unlock_as(test_wallet_id);
        const std::string before = vault_text();
        Reply reply = run("add_account", {{"name", ""}});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "bad path: invalid child number");
        EXPECT_EQ(vault_text(), before);
    }
}

TEST_F(AccountCommands, AddAccountWaitsForTheSessionLock) {
    put(vault_with({account(0, "Account 1")}));
    unlock_as(test_wallet_id);
    const std::string before = vault_text();

    std::atomic<bool> done = false;
    Reply reply;
    // The guard keeps the session locked while add_account starts. It sits in an optional so the
    // test can release it before joining the thread.
    std::optional<Locked<std::optional<Session>>::Guard> held(inner->session.lock());
    ThreadMark adding;
    // The thread marks itself first, so the main thread can check that it is blocked on a lock and
    // not merely slow.
    std::thread adder([&] {
        adding.here();
        reply = run("add_account", {{"name", "Later"}});
        done = true;
    });
    EXPECT_TRUE(adding.waits_on_a_lock()) << "add_account did not wait for the session";
    EXPECT_FALSE(done);
    EXPECT_EQ(vault_text(), before);
    // The session ends while add_account waits for it; it must see that.
    drop_session(**held);
    held.reset();
    adder.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Unlock the wallet first");
    EXPECT_EQ(vault_text(), before);
}

TEST_F(AccountCommands, RenameNeedsNoSessionAndRenamesTheFirstMatchOnly) {
    // Two accounts share index 3. Only the first is renamed, and the name is trimmed of Unicode
    // white space at both ends.
    put(vault_with({account(0, "Main"), account(3, "First three"), account(3, "Second three")}));

    Reply reply = run("rename_account", {{"index", 3u}, {"name", " \u3000Spending\t"}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(stored().accounts,
              (std::vector<AccountMeta>{account(0, "Main"), account(3, "Spending"), account(3, "Second three")}));
    const json status = json::parse(*reply);
    EXPECT_EQ(status["unlocked"], false);
    EXPECT_EQ(status["accounts"][1]["name"], "Spending");
    EXPECT_EQ(status["accounts"][2]["name"], "Second three");
}

TEST_F(AccountCommands, RenameToBlankStoresTheEmptyName) {
    put(vault_with({account(0, "Main"), account(1, "Other")}));
    // Unlike add_account, which substitutes a default name, a blank or white-space-only new name
    // is stored as the empty string.
    for (const char *blank : {"", "  \u00A0\u3000 "}) {
        Reply reply = run("rename_account", {{"index", 0u}, {"name", blank}});
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(stored().accounts[0].name, "");
        EXPECT_EQ(stored().accounts[1].name, "Other");
        EXPECT_NE(vault_text().find("\"name\": \"\""), std::string::npos);
    }
}

TEST_F(AccountCommands, RenameOfAMissingAccountOrVaultFails) {
    Reply no_vault = run("rename_account", {{"index", 0u}, {"name", "x"}});
    ASSERT_FALSE(no_vault);
    // rfind(prefix, 0) == 0 checks that the message starts with the path part; the system text
    // after the colon is not compared.
    EXPECT_EQ(no_vault.error().rfind("no wallet found at " + (home / "vault.json") + ": ", 0), 0u) << no_vault.error();

    put(vault_with({account(0, "Main")}));
    const std::string before = vault_text();
    // Neither 1 nor 2^32 - 1 exists in a vault whose only account is index 0.
    for (uint32_t index : {1u, 4294967295u}) {
        Reply reply = run("rename_account", {{"index", index}, {"name", "x"}});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "no such account");
    }
    EXPECT_EQ(vault_text(), before);

    // A damaged vault: the reader's own message, and the file left as it is.
    write_test_file(home / "vault.json", before + "x");
    Reply damaged = run("rename_account", {{"index", 0u}, {"name", "x"}});
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().rfind("trailing characters at line ", 0), 0u) << damaged.error();
    EXPECT_EQ(vault_text(), before + "x");
}

TEST_F(AccountCommands, RenameLeavesTheSessionAsItWas) {
    put(vault_with({account(0, "Main")}));
    unlock_as(test_wallet_id);
    Reply reply = run("rename_account", {{"index", 0u}, {"name", "Renamed"}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(json::parse(*reply)["unlocked"], true);
    EXPECT_TRUE(inner->session.lock()->has_value());
}

TEST_F(AccountCommands, ImportEndsTheSessionAndKeepsThePendingSend) {
    const VaultFile vault = vault_with({account(0, "Account 1")});
    unlock_as(other_wallet_id);
    // A pointer into the session's seed storage is taken under the lock. It is read after the
    // import to check that the same 64 bytes were wiped in place.
    const uint8_t *seed_bytes = nullptr;
    {
        auto session = inner->session.lock();
        seed_bytes = (*session)->seed.data();
    }
    const auto created = std::chrono::steady_clock::now();
    // A pending send with id 42 and a known creation time must come through the import untouched.
    inner->pending_send.lock()->emplace(PendingSend{42, created});

    Reply reply = run("import_vault", {{"json", vault_to_json(vault)}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_FALSE(inner->session.lock()->has_value());
    // The optional keeps its storage in place: the seed there is zeros now.
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(seed_bytes[i], 0) << i;
    {
        auto pending = inner->pending_send.lock();
        ASSERT_TRUE(pending->has_value());
        EXPECT_EQ((*pending)->id, 42u);
        EXPECT_EQ((*pending)->created, created);
    }
    EXPECT_EQ(stored(), vault);
    EXPECT_EQ(json::parse(*reply), (json{{"has_vault", true},
                                         {"unlocked", false},
                                         {"usb_present", true},
                                         {"usb_mount", stick.path()},
                                         {"accounts", json::array({account_json(vault.accounts[0])})}}));
}

TEST_F(AccountCommands, AFailedImportLeavesTheSessionInPlace) {
    unlock_as(test_wallet_id);
    const VaultFile vault = vault_with({account(0, "Account 1")});
    struct Case {
        const char *label;
        std::string text;
        const char *message;
    };
    // Two failures: an empty object, which is no vault file, and a valid vault for
    // other_wallet_id, whose key is not on the stick because SetUp wrote only test_wallet_id's
    // key. Neither may end the session or create a vault.
    const Case cases[] = {
        {"not a vault", "{}", "That file isn't a Brisvane wallet file."},
        {"stick of another wallet", vault_to_json([&] {
             VaultFile other = vault;
             other.wallet_id = other_wallet_id;
             return other;
         }()),
         "No plugged-in stick holds the key for this wallet. Plug in the stick you paired with it."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Reply reply = run("import_vault", {{"json", c.text}});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.message);
        EXPECT_TRUE(inner->session.lock()->has_value());
        EXPECT_FALSE(vault_exists());
    }

    put(vault);
    // With a vault already present, the import is refused before its text matters, even an empty
    // one, and the session stays.
    Reply present = run("import_vault", {{"json", ""}});
    ASSERT_FALSE(present);
    EXPECT_EQ(present.error(), "a wallet already exists on this computer");
    EXPECT_TRUE(inner->session.lock()->has_value());
}

}  // namespace
}  // namespace brisvane
