// The status record, computed from real files: a data folder with a vault and
// a folder offered as the stick.
#include "page_json.hpp"
#include "service/status.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "vault/key_file.hpp"
#include "recovery_phrases.hpp"
#include "temp_dir.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

// A default WalletStatus is what every missing or unloadable vault must produce. The first test
// also fixes its JSON form: every flag is false, usb_mount is null and accounts is an empty list.
const WalletStatus no_vault{};

// Each test gets a fresh Inner with no session. The base supplies the home folder, the stick path
// and pull(), which the tests below use.
class WalletStatusTest : public ::testing::Test, protected PullableStickPlaces {
protected:
    Inner inner;

    // This replaces any session already held with one for the given id. The tests vary only the
    // id, never the seed.
    void unlock_as(std::string_view wallet_id) { inner.session.lock()->emplace(std::string(wallet_id), filled_seed(7)); }
    // Used after status calls to show that wallet_status left the session in place.
    bool session_kept() { return inner.session.lock()->has_value(); }

    // This is the record expected when the vault loads and the stick holds this wallet's key:
    // vault and stick flags true, the mount set to the stick folder and the stored accounts. Only
    // unlocked changes between cases.
    WalletStatus paired(bool unlocked) const {
        return {true, unlocked, true, stick, test_accounts()};
    }
};

TEST_F(WalletStatusTest, WithoutAVaultEverythingIsEmptyAndTheSessionIsNotLookedAt) {
    write_test_key(stick, test_wallet_id);
    unlock_as(test_wallet_id);
    // A matching key and session are both in place, yet with no vault.json the whole record is
    // empty, unlocked included.
    EXPECT_EQ(wallet_status(inner), no_vault);
    auto text = serialize_wallet_status(wallet_status(inner));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"has_vault":false,"unlocked":false,"usb_present":false,"usb_mount":null,"accounts":[]})");
    EXPECT_TRUE(session_kept());
}

TEST_F(WalletStatusTest, AVaultThatCannotBeLoadedCountsAsNone) {
    write_test_key(stick, test_wallet_id);
    unlock_as(test_wallet_id);
    // The broken files are cut from a good vault's text. Truncating before created_at and closing
    // the brace drops that field and every field after it. Replacing everything up to the first
    // comma turns version into a string.
    const std::string good = vault_to_json(test_vault(test_wallet_id));
    const std::pair<const char *, std::string> cases[] = {
        {"not JSON", "{\"version\": 1,"},
        {"a field missing", good.substr(0, good.find(",\n  \"created_at\"")) + "\n}"},
        {"a field of the wrong type", "{\"version\": \"1\"" + good.substr(good.find(','))},
        {"empty file", ""},
    };
    for (const auto &[what, text] : cases) {
        SCOPED_TRACE(what);
        // Each case overwrites the same path, so no case sees the contents left by the one before.
        write_test_file(home / "vault.json", text);
        EXPECT_EQ(wallet_status(inner), no_vault);
    }
    // A folder where the file should be.
    std::filesystem::remove(home / "vault.json");
    // The path now exists as a directory, which still has to count as no vault.
    std::filesystem::create_directory(home / "vault.json");
    EXPECT_EQ(wallet_status(inner), no_vault);
    // No failed load cleared the session.
    EXPECT_TRUE(session_kept());
}

TEST_F(WalletStatusTest, PairedStickAndMatchingSessionGiveTheFullRecord) {
    write_test_vault(home.path(), test_vault(test_wallet_id));
    write_test_key(stick, test_wallet_id);
    EXPECT_EQ(wallet_status(inner), paired(false));
    unlock_as(test_wallet_id);
    EXPECT_EQ(wallet_status(inner), paired(true));

    auto text = serialize_wallet_status(wallet_status(inner));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"has_vault":true,"unlocked":true,"usb_present":true,"usb_mount":")" + stick +
                         R"(","accounts":[{"index":0,"name":"Account 1","evm":")" + abandon_about().account(0).evm +
                         R"(","sol":")" + abandon_about().account(0).sol + R"("},{"index":1,"name":"Savings","evm":")" +
                         abandon_about().account(1).evm + R"(","sol":")" + abandon_about().account(1).sol + R"("}]})");
}

TEST_F(WalletStatusTest, UnlockedOnlyForASessionOfExactlyThisWallet) {
    write_test_vault(home.path(), test_vault(test_wallet_id));
    write_test_key(stick, test_wallet_id);
    std::string upper(test_wallet_id);
    // Upper-casing goes through unsigned char so that std::toupper gets a valid argument for every
    // byte.
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the exact id unlocks. A different case, a trailing space or an empty id all leave
    // unlocked false.
    const std::pair<std::string, bool> cases[] = {
        {std::string(test_wallet_id), true},
        {std::string(other_wallet_id), false},  // the vault was replaced by another wallet's
        {upper, false},
        {std::string(test_wallet_id) + " ", false},
        {"", false},
    };
    for (const auto &[session_id, unlocked] : cases) {
        SCOPED_TRACE(session_id);
        // Each round's unlock_as replaces the previous session, so each round checks only its own
        // id.
        unlock_as(session_id);
        EXPECT_EQ(wallet_status(inner), paired(unlocked));
        // The status only looks; a session of another wallet stays in memory.
        EXPECT_EQ(inner.session.lock()->value().wallet_id, session_id);
    }
}

TEST_F(WalletStatusTest, StickWithoutAGoodKeyForThisWalletIsAbsent) {
    write_test_vault(home.path(), test_vault(test_wallet_id));
    const std::string key_path = key_file_path(stick, test_wallet_id);
    // The other wallet's key is made in a scratch folder and read back as text. It is then written
    // under this wallet's file name, so the file is well formed but belongs to another id.
    const std::string other_key = [&] {
        TempDir scratch;
        write_test_key(scratch.path(), other_wallet_id);
        return read_test_file(key_file_path(scratch.path(), other_wallet_id));
    }();
    // 64 hex digits make 32 bytes. Dropping two digits leaves 62, which is one byte short. The 63
    // 'a's plus a 'g' keep the length right but break the hex.
    const std::string hex64(64, 'a');
    auto key_text = [](std::string_view id, std::string_view secret) {
        return "{\n  \"version\": 1,\n  \"wallet_id\": \"" + std::string(id) + "\",\n  \"secret\": \"" +
               std::string(secret) + "\"\n}";
    };
    const std::pair<const char *, std::string> cases[] = {
        {"another wallet's file under this wallet's name", other_key},
        {"secret one byte short", key_text(test_wallet_id, hex64.substr(2))},
        {"secret not hex", key_text(test_wallet_id, std::string(63, 'a') + "g")},
        {"not JSON", "secret"},
    };
    for (const auto &[what, text] : cases) {
        SCOPED_TRACE(what);
        write_test_file(key_path, text);
        // In every case the vault still loads, but the stick counts as absent and no mount is
        // reported.
        WalletStatus status = wallet_status(inner);
        EXPECT_TRUE(status.has_vault);
        EXPECT_FALSE(status.usb_present);
        EXPECT_EQ(status.usb_mount, std::nullopt);
    }
    // The same file system, the right contents: present.
    write_test_file(key_path, key_text(test_wallet_id, hex64));
    EXPECT_TRUE(wallet_status(inner).usb_present);

    // Only another wallet's key on the stick.
    std::filesystem::remove(key_path);
    // The stick now holds only the other wallet's key at its own path, and nothing at this
    // wallet's path.
    write_test_key(stick, other_wallet_id);
    EXPECT_FALSE(wallet_status(inner).usb_present);
}

TEST_F(WalletStatusTest, StickFolderGoneMeansAbsent) {
    write_test_vault(home.path(), test_vault(test_wallet_id));
    write_test_key(stick, test_wallet_id);
    ASSERT_TRUE(wallet_status(inner).usb_present);
    pull();
    // After the pull the vault and accounts remain, but the stick flag and mount are gone.
    // unlocked is false because no session was ever set here.
    EXPECT_EQ(wallet_status(inner), (WalletStatus{true, false, false, std::nullopt, test_accounts()}));
}

TEST_F(WalletStatusTest, VaultWithoutAccountsHasAnEmptyList) {
    // A vault saved with an empty account list serializes accounts as [].
    write_test_vault(home.path(), test_vault(test_wallet_id, {}));
    auto text = serialize_wallet_status(wallet_status(inner));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"has_vault":true,"unlocked":false,"usb_present":false,"usb_mount":null,"accounts":[]})");
}

TEST_F(WalletStatusTest, AccountsKeepTheirStoredOrder) {
    // The indices 5, 0, 5 are unsorted and include a duplicate. The status hands them back exactly
    // as stored, without sorting or dropping any.
    std::vector<AccountMeta> accounts = {{5, "five", "0xE", "S5"}, {0, "zero", "0xA", "S0"}, {5, "again", "0xF", "S6"}};
    write_test_vault(home.path(), test_vault(test_wallet_id, accounts));
    EXPECT_EQ(wallet_status(inner).accounts, accounts);
}

}  // namespace
}  // namespace brisvane
