/*
 * Tests import_vault_text, which takes vault JSON from elsewhere plus a key-presence check. It
 * stores the vault as vault.json in the data folder only when every value passes and the offered
 * stick holds the wallet's key file. The fixture writes a key file for kWalletId on a fresh stick
 * folder. home, stick and key_present come from WalletPlaces. Cases are built from valid_vault,
 * either by editing the JSON through with() or by turning records into arrays through as_arrays. A
 * refusal must be a one-link error with a fixed message that leaves the data folder empty. A
 * success must equal parse_vault's result and be stored exactly as vault_to_json writes it.
 */
#include "vault/vault_import.hpp"

#include "base/files.hpp"
#include "vault/key_file.hpp"
#include "recovery_phrases.hpp"
#include "temp_dir.hpp"
#include "volumes/volumes.hpp"
#include "wallet_places.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace brisvane {
namespace {

using Json = nlohmann::ordered_json;

// The same id the fixture writes the stick's key file under, so valid_vault's id always finds its
// key.
const std::string kWalletId = "3f8a2c9e1d7b4a6f0e5c2b8d9a1f3e7c";
// Exactly 48 hex digits, the only nonce length the import accepts.
const std::string kNonce = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6071";

StickSecret test_secret() {
    StickSecret secret;
    // Byte i is 0x40 + i, so every run writes the same secret.
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(0x40 + i);
    return secret;
}

// A vault as another computer of this system would have written it.
Json valid_vault() {
    // ordered_json keeps keys in this insertion order, which as_arrays relies on to emit fields in
    // declared order.
    return Json{
        {"version", 1},
        {"wallet_id", kWalletId},
        {"kdf", {{"alg", "argon2id"}, {"m_kib", 65536}, {"t", 3}, {"p", 1}, {"salt", "9f2c4e1a7b3d5f60a1b2c3d4e5f60718"}}},
        {"nonce", kNonce},
        {"ciphertext", "c0ffee00deadbeef0123456789abcdef"},
        {"accounts", Json::array({{{"index", 0},
                                   {"name", "Account 1"},
                                   {"evm", abandon_about().account(0).evm},
                                   {"sol", abandon_about().account(0).sol}}})},
        {"created_at", 1717171717},
    };
}

// Applies one edit to a fresh valid vault and dumps it with two-space indent, so each case differs
// from the valid form in only what it names.
std::string with(const std::function<void(Json &)> &edit) {
    Json vault = valid_vault();
    edit(vault);
    return vault.dump(2);
}

// The same values, each record as an array of its fields in declared order.
Json as_arrays(const Json &vault) {
    Json kdf = Json::array();
    // items() walks keys in insertion order under ordered_json, so the array comes out as alg,
    // m_kib, t, p, salt.
    for (const auto &[key, value] : vault["kdf"].items()) kdf.push_back(value);
    Json accounts = Json::array();
    for (const auto &account : vault["accounts"]) {
        Json row = Json::array();
        for (const auto &[key, value] : account.items()) row.push_back(value);
        accounts.push_back(row);
    }
    // Seven values in top-level field order. Dropping or adding one gives the "array of 6" and
    // "array of 8" refusals.
    return Json::array({vault["version"], vault["wallet_id"], kdf, vault["nonce"], vault["ciphertext"], accounts,
                        vault["created_at"]});
}

std::vector<std::string> entries_of(const std::string &folder) {
    std::vector<std::string> names;
    // The error code is ignored, so a missing or unreadable folder lists as empty.
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

// A data folder and a folder offered as the stick, both fresh, for one test.
// Both variables may be pointed elsewhere within a test; the places put
// them back.
class VaultImportTest : public ::testing::Test, protected WalletPlaces {
protected:
    // Runs before each test so key_present finds kWalletId. An ASSERT here stops the test if the
    // key file cannot be written.
    void SetUp() override { ASSERT_TRUE(write_key_file(stick.path(), kWalletId, test_secret())); }
    // Points the data folder elsewhere for the import calls that follow.
    static void use_home(const std::string &folder) { ::setenv("BRISVANE_HOME", folder.c_str(), 1); }
};

// no_stick means the text passed every check but no matching key file was found.
enum class Outcome { stored, not_a_wallet, no_stick };

struct Case {
    std::string label;
    std::string text;
    Outcome outcome;
};

std::vector<Case> import_cases() {
    const auto stored = Outcome::stored, refused = Outcome::not_a_wallet;
    const std::string good = valid_vault().dump(2);
    std::string duplicate_nonce = good;
    // Edits the dumped text because a JSON object built in code cannot hold the same key twice.
    duplicate_nonce.replace(duplicate_nonce.find("\"ciphertext\""), 0, "\"nonce\": \"" + kNonce + "\", ");
    // Accepted ranges pinned below: m_kib 8192 to 1048576, t 1 to 10, p 1 to 4, alg exactly
    // argon2id, nonce 48 hex digits, ciphertext up to 4096 characters, version exactly the number
    // 1, wallet id 32 ASCII hex digits, and at least one account. An upper-case id is valid but
    // has no key file, so it gives no_stick, not a refusal.
    return {
        {"as written elsewhere", good, stored},
        {"compact", valid_vault().dump(), stored},

        // Memory, passes and lanes: inside the bounds and one past each.
        {"m_kib 8191", with([](Json &v) { v["kdf"]["m_kib"] = 8191; }), refused},
        {"m_kib 8192", with([](Json &v) { v["kdf"]["m_kib"] = 8192; }), stored},
        {"m_kib 1048576", with([](Json &v) { v["kdf"]["m_kib"] = 1048576; }), stored},
        {"m_kib 1048577", with([](Json &v) { v["kdf"]["m_kib"] = 1048577; }), refused},
        {"t 0", with([](Json &v) { v["kdf"]["t"] = 0; }), refused},
        {"t 1", with([](Json &v) { v["kdf"]["t"] = 1; }), stored},
        {"t 10", with([](Json &v) { v["kdf"]["t"] = 10; }), stored},
        {"t 11", with([](Json &v) { v["kdf"]["t"] = 11; }), refused},
        {"p 0", with([](Json &v) { v["kdf"]["p"] = 0; }), refused},
        {"p 1", with([](Json &v) { v["kdf"]["p"] = 1; }), stored},
        {"p 4", with([](Json &v) { v["kdf"]["p"] = 4; }), stored},
        {"p 5", with([](Json &v) { v["kdf"]["p"] = 5; }), refused},
        {"alg in capitals", with([](Json &v) { v["kdf"]["alg"] = "Argon2id"; }), refused},
        {"alg argon2i", with([](Json &v) { v["kdf"]["alg"] = "argon2i"; }), refused},
        {"empty salt", with([](Json &v) { v["kdf"]["salt"] = ""; }), stored},

        // Nonce: exactly 48 hex digits of either case.
        {"nonce 47", with([](Json &v) { v["nonce"] = kNonce.substr(1); }), refused},
        {"nonce 49", with([](Json &v) { v["nonce"] = kNonce + "0"; }), refused},
        {"nonce with g", with([](Json &v) { v["nonce"] = "g" + kNonce.substr(1); }), refused},
        {"nonce mixed case", with([](Json &v) { v["nonce"] = "0A1B2C3D4E5F60718293a4b5c6d7e8f90a1b2c3d4e5f6071"; }), stored},

        // Ciphertext: length only, content never looked at.
        {"ciphertext 4096", with([](Json &v) { v["ciphertext"] = std::string(4096, 'z'); }), stored},
        {"ciphertext 4097", with([](Json &v) { v["ciphertext"] = std::string(4097, 'a'); }), refused},
        {"ciphertext empty", with([](Json &v) { v["ciphertext"] = ""; }), stored},
        {"ciphertext odd", with([](Json &v) { v["ciphertext"] = "abc"; }), stored},

        // Version: the number 1 only.
        {"version 0", with([](Json &v) { v["version"] = 0; }), refused},
        {"version 2", with([](Json &v) { v["version"] = 2; }), refused},
        {"version as text", with([](Json &v) { v["version"] = "1"; }), refused},
        {"version past u32", with([](Json &v) { v["version"] = 4294967297ull; }), refused},

        // Wallet id: 32 ASCII hex digits, checked before it names a key file.
        {"wallet id 31", with([](Json &v) { v["wallet_id"] = kWalletId.substr(1); }), refused},
        {"wallet id 33", with([](Json &v) { v["wallet_id"] = kWalletId + "0"; }), refused},
        {"wallet id with g", with([](Json &v) { v["wallet_id"] = "g" + kWalletId.substr(1); }), refused},
        {"wallet id with a full-width digit",
         with([](Json &v) { v["wallet_id"] = "\xEF\xBC\x91" + kWalletId.substr(3); }), refused},
        {"wallet id as a path", with([](Json &v) { v["wallet_id"] = "../../../../../../../etc/passwd."; }), refused},
        {"wallet id upper case", with([](Json &v) { v["wallet_id"] = "3F8A2C9E1D7B4A6F0E5C2B8D9A1F3E7C"; }),
         Outcome::no_stick},

        // Accounts: at least one, their values never looked at.
        {"no accounts", with([](Json &v) { v["accounts"] = Json::array(); }), refused},
        {"one unrelated account", with([](Json &v) {
             // Arbitrary index, empty name and arbitrary address strings are all stored, since
             // account values go unchecked.
             v["accounts"] = Json::array({{{"index", 5}, {"name", ""}, {"evm", "0x00"}, {"sol", "not base58 0OIl"}}});
         }),
         stored},
        {"shared indexes", with([](Json &v) { v["accounts"].push_back(v["accounts"][0]); }), stored},
        {"created_at u64 max", with([](Json &v) { v["created_at"] = 18446744073709551615ull; }), stored},

        // Keys the record does not have, at every level, with any value.
        {"extra keys", with([](Json &v) {
             // Unknown keys at the top, kdf and account levels, with values of every JSON type.
             // All are accepted and none are stored.
             v["comment"] = {{"nested", Json::array({1, 2.5, nullptr, "x"})}};
             v["kdf"]["hint"] = true;
             v["accounts"][0]["balance"] = -3;
         }),
         stored},

        // Array forms, chosen at each level.
        {"all arrays", as_arrays(valid_vault()).dump(), stored},
        {"only kdf as array", with([](Json &v) { v["kdf"] = as_arrays(v)[2]; }), stored},
        {"array of 6", [] {
             Json a = as_arrays(valid_vault());
             // Dropping created_at leaves six values, one short of the seven the array form needs.
             a.erase(a.size() - 1);
             return a.dump();
         }(),
         refused},
        {"array of 8", [] {
             Json a = as_arrays(valid_vault());
             // An eighth value is refused as well, so the array's length must be exactly seven.
             a.push_back(0);
             return a.dump();
         }(),
         refused},

        // Faults of the text itself.
        {"empty text", "", refused},
        {"white space only", " \t\r\n ", refused},
        {"white space around", "\n\t " + good + " \r\n", stored},
        {"trailing word", good + "x", refused},
        {"second value", good + "\n{}", refused},
        {"NUL and junk after", good + std::string(1, '\0') + "junk", refused},
        {"NUL in the white space after", good + " " + std::string(1, '\0') + "\n", refused},
        {"NUL before", std::string(1, '\0') + good, refused},
        {"byte-order mark", "\xEF\xBB\xBF" + good, refused},
        {"null", "null", refused},
        {"string", "\"vault\"", refused},
        {"missing created_at", with([](Json &v) { v.erase("created_at"); }), refused},
        {"duplicate nonce", duplicate_nonce, refused},
        {"t with a fraction", with([](Json &v) { v["kdf"]["t"] = 3.0; }), refused},
        {"negative m_kib", with([](Json &v) { v["kdf"]["m_kib"] = -65536; }), refused},
        {"accounts not a list", with([](Json &v) { v["accounts"] = v["accounts"][0]; }), refused},
        {"cut short", good.substr(0, good.size() - 1), refused},
    };
}

TEST_F(VaultImportTest, ChecksEveryValueAndStoresTheSystemsLayout) {
    // Every case gets a fresh data folder, so a success never turns a later case into "vault
    // already exists".
    for (const Case &c : import_cases()) {
        SCOPED_TRACE(c.label);
        TempDir data;  // every case starts without a vault
        use_home(data.path());

        // key_present is the stick check the import consults once the text has passed. The
        // fixture's stick holds only kWalletId's key.
        auto imported = import_vault_text(c.text, key_present);
        if (c.outcome != Outcome::stored) {
            ASSERT_FALSE(imported);
            // A refusal carries no chain of causes, only the single fixed message.
            EXPECT_EQ(imported.error().chain().size(), 1u);
            EXPECT_EQ(imported.error().render(),
                      c.outcome == Outcome::no_stick ? kStickNotPlugged : kNotAWalletFile);
            EXPECT_TRUE(entries_of(data.path()).empty()) << "a refusal wrote something";
            continue;
        }
        ASSERT_TRUE(imported) << imported.error().render();
        // Every value as the reader found it, case and all.
        auto expected = parse_vault(c.text);
        ASSERT_TRUE(expected);
        EXPECT_EQ(*imported, *expected);
        // Stored in this system's layout, not as the text stood.
        const std::string stored = read_test_file(data / "vault.json");
        // The stored bytes are vault_to_json of the result, so extra keys, array forms and
        // surrounding white space never reach the file.
        EXPECT_EQ(stored, vault_to_json(*imported));
        // Only vault.json may be left in the folder after the save, no other file.
        EXPECT_EQ(entries_of(data.path()), std::vector<std::string>{"vault.json"});
        auto reloaded = load_vault();
        ASSERT_TRUE(reloaded) << reloaded.error().render();
        // Loading the stored file gives back the same vault, so what import writes is readable by
        // load_vault.
        EXPECT_EQ(*reloaded, *imported);
    }
}

TEST_F(VaultImportTest, UnknownKeysAreGoneAndArraysBecomeObjects) {
    const std::string text = with([](Json &v) {
        v["comment"] = "from another computer";
        v["accounts"][0]["balance"] = 12;
    });
    // Uses the fixture's home, which holds no vault yet.
    ASSERT_TRUE(import_vault_text(text, key_present));
    const std::string stored = read_test_file(home / "vault.json");
    EXPECT_EQ(stored.find("comment"), std::string::npos);
    EXPECT_EQ(stored.find("balance"), std::string::npos);

    TempDir other;
    use_home(other.path());
    // A second empty folder, so the all-array form can import too and its bytes can be compared.
    ASSERT_TRUE(import_vault_text(as_arrays(valid_vault()).dump(), key_present));
    // Same values, so the same file as the object form gave.
    EXPECT_EQ(read_test_file(other / "vault.json"), stored);
    // The 17 characters are the opening brace and the version line, so the stored file is the
    // object layout.
    EXPECT_EQ(stored.substr(0, 17), "{\n  \"version\": 1,");
}

// An existing vault.json, even one that is not JSON, refuses every text with kVaultAlreadyExists
// before parsing. So empty and broken text give this message, not kNotAWalletFile. The file stays
// untouched and nothing else is added.
TEST_F(VaultImportTest, AnExistingVaultRefusesEveryTextBeforeItIsRead) {
    const std::string existing = "not even JSON, but a file";
    write_test_file(home / "vault.json", existing);
    for (const std::string &text : {std::string(), std::string("{"), valid_vault().dump()}) {
        auto imported = import_vault_text(text, key_present);
        ASSERT_FALSE(imported);
        EXPECT_EQ(imported.error().render(), kVaultAlreadyExists);
        EXPECT_EQ(imported.error().chain().size(), 1u);
    }
    EXPECT_EQ(read_test_file(home / "vault.json"), existing);
    EXPECT_EQ(entries_of(home.path()), std::vector<std::string>{"vault.json"});
}

TEST_F(VaultImportTest, WaitsForTheStickThenRefusesASecondImport) {
    const std::string text = valid_vault().dump(2);
    // The stick offered is another one, without this wallet's key file.
    TempDir other_stick;
    // The offered stick, which BRISVANE_TEST_MOUNT selects, holds only another wallet's key file.
    ASSERT_TRUE(write_key_file(other_stick.path(), "00000000000000000000000000000000", test_secret()));
    ::setenv("BRISVANE_TEST_MOUNT", other_stick.path().c_str(), 1);
    // With no matching key the import fails with kStickNotPlugged and writes nothing, so it can be
    // retried once the stick is present.
    auto absent = import_vault_text(text, key_present);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().render(), kStickNotPlugged);
    EXPECT_TRUE(entries_of(home.path()).empty());

    // A key file under this wallet's name that holds another wallet's id
    // does not count either.
    write_test_file(key_file_path(other_stick.path(), kWalletId),
                    read_test_file(key_file_path(other_stick.path(), "00000000000000000000000000000000")));
    // The file name now matches kWalletId, yet it still fails, so the name alone does not satisfy
    // key_present.
    auto foreign = import_vault_text(text, key_present);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().render(), kStickNotPlugged);
    EXPECT_TRUE(entries_of(home.path()).empty());

    // The paired stick is plugged in.
    ::setenv("BRISVANE_TEST_MOUNT", stick.path().c_str(), 1);
    auto imported = import_vault_text(text, key_present);
    ASSERT_TRUE(imported) << imported.error().render();
    EXPECT_EQ(imported->wallet_id, kWalletId);
    const std::string stored = read_test_file(home / "vault.json");

    // Once a vault exists the same text is refused, and the stored file keeps its bytes.
    auto again = import_vault_text(text, key_present);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().render(), kVaultAlreadyExists);
    EXPECT_EQ(read_test_file(home / "vault.json"), stored);
}

TEST_F(VaultImportTest, AWalletIdThatIsAPathNeverReachesTheStick) {
    // A key file planted where the id, taken as a path, would lead: the
    // stick search itself would accept it.
    const std::string id = "../planted/" + std::string(21, 'a');
    // "../planted/" is 11 characters plus 21, so the id has the accepted length and only its
    // characters can reject it.
    ASSERT_EQ(id.size(), 32u);
    ASSERT_TRUE(create_dirs(stick / "planted"));
    ASSERT_TRUE(write_key_file(stick.path(), id, test_secret()));
    // key_present accepts the planted path, so the refusal below must come from the id check that
    // runs before it.
    ASSERT_TRUE(key_present(id));

    auto imported = import_vault_text(with([&](Json &v) { v["wallet_id"] = id; }), key_present);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().render(), kNotAWalletFile);
    EXPECT_TRUE(entries_of(home.path()).empty());
}

TEST_F(VaultImportTest, AnUpperCaseIdIsKeptWhenItsKeyFileIsThere) {
    const std::string upper = "3F8A2C9E1D7B4A6F0E5C2B8D9A1F3E7C";
    // The key file is written under the upper-case name, the form key_present then looks for.
    ASSERT_TRUE(write_key_file(stick.path(), upper, test_secret()));
    auto imported = import_vault_text(with([&](Json &v) { v["wallet_id"] = upper; }), key_present);
    ASSERT_TRUE(imported) << imported.error().render();
    // The id is kept as written, not lower-cased, both in the result and in the stored file.
    EXPECT_EQ(imported->wallet_id, upper);
    EXPECT_NE(read_test_file(home / "vault.json").find(upper), std::string::npos);
}

TEST_F(VaultImportTest, AFailedSaveIsTheBareSystemError) {
    write_test_file(home / "blocker", "x");
    // The data folder lies below a regular file, so saving cannot create it.
    use_home(home / "blocker/data");
    auto imported = import_vault_text(valid_vault().dump(), key_present);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().chain().size(), 1u);
    const int code = imported.error().io_code().value();
    EXPECT_NE(code, 0);
    // The error is the system message alone, with no import message in front of it.
    EXPECT_EQ(imported.error().render(), std::error_code(code, std::generic_category()).message());
}

}  // namespace
}  // namespace brisvane
