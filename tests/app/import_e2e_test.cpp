// Moving a wallet to another data folder through the real driver: import,
// then the account commands on the imported vault.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "driver_process.hpp"
#include "recovery_phrases.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "vault/key_file.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_key.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using nlohmann::json;

const std::string kPhrase = legal_winner().phrase;
const char *const kPassword = "correct horse battery";
const char *const kNotAWallet = "That file isn't a Brisvane wallet file.";
const char *const kNoStick = "No plugged-in stick holds the key for this wallet. Plug in the stick you paired with it.";
const char *const kAlreadyThere = "a wallet already exists on this computer";

Seed test_seed() { return phrase_to_seed(kPhrase).value(); }

json account_json(const AccountMeta &a) { return {{"index", a.index}, {"name", a.name}, {"evm", a.evm}, {"sol", a.sol}}; }

// Runs `body` with BRISVANE_HOME pointing at `folder`, then puts it back.
template <class F> void in_data_folder(const std::string &folder, F body) {
    ScopedEnv home("BRISVANE_HOME", folder);
    body();
}

// A sealed wallet made with the core, as another computer would have it:
// vault.json in its own data folder and the key file on its stick. The key
// costs are the smallest an import accepts.
struct ElsewhereWallet {
    TempDir data;
    std::string wallet_id;
    std::string vault_text;  // the file in `data`, byte for byte
};

void make_wallet(ElsewhereWallet &out, const std::string &stick_folder) {
    const KdfParams kdf{"argon2id", 8192, 1, 1, hex_encode(random_bytes<16>().span())};
    in_data_folder(out.data.path(),
                   [&] { out.wallet_id = save_test_vault(kPhrase, kPassword, stick_folder, kdf).wallet_id; });
    ASSERT_FALSE(::testing::Test::HasFailure()) << "the wallet elsewhere was not made";
    out.vault_text = read_test_file(out.data / "vault.json");
}

DriverProcess::Options driver_for(const std::string &home, const std::string &stick) {
    DriverProcess::Options options;
    options.env = with(minimal_environment(), {{"BRISVANE_HOME", home}, {"BRISVANE_TEST_MOUNT", stick}});
    return options;
}

// Nothing written in a data folder in use: it holds the lock file alone.
bool nothing_written_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names == std::vector<std::string>{"brisvane.lock"};
}

TEST(ImportEndToEnd, WaitsForTheStickThenMovesTheWalletHere) {
    TempDir sticks;
    const std::string stick = sticks / "STICK";   // plugged in later
    const std::string staging = sticks / "made";  // the stick while the wallet is made
    ASSERT_TRUE(create_dirs(staging));
    ElsewhereWallet elsewhere;
    ASSERT_NO_FATAL_FAILURE(make_wallet(elsewhere, staging));

    // The file as the user picked it: another layout and a key of no use here.
    json picked = json::parse(elsewhere.vault_text);
    picked["exported_from"] = {{"host", "old-laptop"}};
    const std::string text = picked.dump();

    TempDir home;
    DriverProcess driver(driver_for(home.path(), stick));
    DriverReply status = driver.call("get_status");
    ASSERT_TRUE(status.ok) << status.error;
    EXPECT_EQ(status.value["has_vault"], false);

    DriverReply absent = driver.call("import_vault", {{"json", text}});
    ASSERT_FALSE(absent.ok);
    EXPECT_EQ(absent.error, kNoStick);
    EXPECT_TRUE(nothing_written_in(home.path()));

    // Plug the stick in.
    ASSERT_EQ(std::rename(staging.c_str(), stick.c_str()), 0);
    DriverReply imported = driver.call("import_vault", {{"json", text}});
    ASSERT_TRUE(imported.ok) << imported.error;
    const AccountMeta first = make_account(test_seed(), 0, "Account 1").value();
    EXPECT_EQ(imported.value, (json{{"has_vault", true},
                                    {"unlocked", false},
                                    {"usb_present", true},
                                    {"usb_mount", stick},
                                    {"accounts", json::array({account_json(first)})}}));
    // Stored in this system's layout: the same bytes the other folder holds.
    EXPECT_EQ(read_test_file(home / "vault.json"), elsewhere.vault_text);

    DriverReply again = driver.call("import_vault", {{"json", text}});
    ASSERT_FALSE(again.ok);
    EXPECT_EQ(again.error, kAlreadyThere);
    DriverReply garbage = driver.call("import_vault", {{"json", ""}});
    ASSERT_FALSE(garbage.ok);
    EXPECT_EQ(garbage.error, kAlreadyThere);

    // Accounts: renaming needs no session, adding does.
    DriverReply renamed = driver.call("rename_account", {{"index", 0}, {"name", "  Main\u3000"}});
    ASSERT_TRUE(renamed.ok) << renamed.error;
    EXPECT_EQ(renamed.value["accounts"][0]["name"], "Main");
    DriverReply missing = driver.call("rename_account", {{"index", 1}, {"name", "x"}});
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "no such account");
    DriverReply locked = driver.call("add_account", {{"name", "Savings"}});
    ASSERT_FALSE(locked.ok);
    EXPECT_EQ(locked.error, "Unlock the wallet first");

    // The imported vault opens here with the same password and stick.
    DriverReply unlocked = driver.call("unlock", {{"password", kPassword}});
    ASSERT_TRUE(unlocked.ok) << unlocked.error;
    EXPECT_EQ(unlocked.value["unlocked"], true);
    DriverReply added = driver.call("add_account", {{"name", " \t"}});
    ASSERT_TRUE(added.ok) << added.error;
    const AccountMeta second = make_account(test_seed(), 1, "Account 2").value();
    ASSERT_EQ(added.value["accounts"].size(), 2u);
    EXPECT_EQ(added.value["accounts"][1], account_json(second));
    EXPECT_EQ(added.value["unlocked"], true);

    in_data_folder(home.path(), [&] {
        auto stored = load_vault();
        ASSERT_TRUE(stored) << stored.error().render();
        ASSERT_EQ(stored->accounts.size(), 2u);
        EXPECT_EQ(stored->accounts[0].name, "Main");
        EXPECT_EQ(stored->accounts[1], second);
    });
}

TEST(ImportEndToEnd, RefusedTextsWriteNothing) {
    TempDir stick;
    ElsewhereWallet elsewhere;
    ASSERT_NO_FATAL_FAILURE(make_wallet(elsewhere, stick.path()));
    json vault = json::parse(elsewhere.vault_text);

    auto edited = [&](auto edit) {
        json copy = vault;
        edit(copy);
        return copy.dump();
    };
    const std::string texts[] = {
        "",
        "   \n",
        elsewhere.vault_text + "\n]",
        edited([](json &v) { v["kdf"]["m_kib"] = 8191; }),
        edited([](json &v) { v["accounts"] = json::array(); }),
        edited([](json &v) { v["version"] = "1"; }),
        // A NUL byte (sent as \u0000) ends nothing.
        elsewhere.vault_text + std::string(1, '\0') + "junk",
        elsewhere.vault_text + "\n" + std::string(1, '\0') + "\n",
        std::string(1, '\0') + elsewhere.vault_text,
    };
    TempDir home;
    DriverProcess driver(driver_for(home.path(), stick.path()));
    for (const std::string &text : texts) {
        DriverReply reply = driver.call("import_vault", {{"json", text}});
        ASSERT_FALSE(reply.ok) << text;
        EXPECT_EQ(reply.error, kNotAWallet) << text;
    }
    // The id in capitals still reads as a wallet, but no key file has that name.
    std::string upper = elsewhere.wallet_id;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    DriverReply shouting = driver.call("import_vault", {{"json", edited([&](json &v) { v["wallet_id"] = upper; })}});
    ASSERT_FALSE(shouting.ok);
    EXPECT_EQ(shouting.error, kNoStick);
    EXPECT_TRUE(nothing_written_in(home.path()));
}

TEST(ImportEndToEnd, AWalletCreatedInOneDataFolderOpensInAnother) {
    TempDir stick, first_home, second_home;
    {
        DriverProcess creator(driver_for(first_home.path(), stick.path()));
        DriverReply created = creator.call("create_wallet", {{"phrase", kPhrase},
                                                             {"password", kPassword},
                                                             {"mount", stick.path()},
                                                             {"recover", false}});
        ASSERT_TRUE(created.ok) << created.error;
    }
    const std::string text = read_test_file(first_home / "vault.json");

    DriverProcess driver(driver_for(second_home.path(), stick.path()));
    DriverReply imported = driver.call("import_vault", {{"json", text}});
    ASSERT_TRUE(imported.ok) << imported.error;
    EXPECT_EQ(read_test_file(second_home / "vault.json"), text);

    DriverReply unlocked = driver.call("unlock", {{"password", kPassword}});
    ASSERT_TRUE(unlocked.ok) << unlocked.error;
    EXPECT_EQ(unlocked.value["unlocked"], true);
    DriverReply added = driver.call("add_account", {{"name", "Savings"}});
    ASSERT_TRUE(added.ok) << added.error;
    EXPECT_EQ(added.value["accounts"][1], account_json(make_account(test_seed(), 1, "Savings").value()));

    // A second vault, imported over nothing: the session of the first one
    // ends with the import (a fresh folder, the same stick).
    TempDir third_home;
    DriverProcess other(driver_for(third_home.path(), stick.path()));
    DriverReply created_here = other.call("create_wallet", {{"phrase", kPhrase},
                                                            {"password", kPassword},
                                                            {"mount", stick.path()},
                                                            {"recover", false}});
    ASSERT_TRUE(created_here.ok) << created_here.error;
    ASSERT_TRUE(other.call("unlock", {{"password", kPassword}}).ok);
    std::filesystem::remove(third_home / "vault.json");
    DriverReply reimported = other.call("import_vault", {{"json", read_test_file(second_home / "vault.json")}});
    ASSERT_TRUE(reimported.ok) << reimported.error;
    EXPECT_EQ(reimported.value["unlocked"], false);
    EXPECT_EQ(reimported.value["accounts"].size(), 2u);
    // The session is gone for good: unlocking again is needed to add.
    DriverReply add_after = other.call("add_account", {{"name", ""}});
    ASSERT_FALSE(add_after.ok);
    EXPECT_EQ(add_after.error, "Unlock the wallet first");
}

}  // namespace
}  // namespace brisvane
