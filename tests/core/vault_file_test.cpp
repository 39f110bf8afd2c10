/*
 * Tests load_vault, save_vault, parse_vault and account_by_index against a vault.json kept in a
 * per-test folder that BRISVANE_HOME names. Each fixture test writes text with put_vault, loads
 * it, and often saves and reads the bytes back with vault_text. The cases show four things.
 * Loading accepts any well-typed values. Unknown keys and array forms turn into the object layout
 * on save. Parse failures carry the reader's own message with line and column. I/O failures either
 * name the path looked at or carry only the system message.
 */
#include "vault/vault_file.hpp"

#include "base/files.hpp"
#include "recovery_phrases.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace brisvane {
namespace {

// Reads a fixture from the source tree's golden folder, so BRISVANE_SOURCE_DIR must be defined
// when the test is built.
std::string golden(const std::string &name) {
    return read_test_file(std::string(BRISVANE_SOURCE_DIR) + "/tests/core/golden/" + name);
}

// Gives the standard library's text for an errno value, so expected messages follow the platform's
// wording instead of a fixed string.
std::string os_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Points the data folder at a fresh temporary folder for one test.
class VaultFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps any existing value before overriding it, so TearDown can restore it for later
        // tests.
        if (const char *old = std::getenv("BRISVANE_HOME")) saved_ = old;
        ::setenv("BRISVANE_HOME", home.path().c_str(), 1);
    }
    void TearDown() override {
        // Restores the earlier value, or removes the variable if there was none, so one test's
        // folder never leaks into the next.
        if (saved_)
            ::setenv("BRISVANE_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("BRISVANE_HOME");
    }
    void put_vault(std::string_view text) { write_test_file(home / "vault.json", text); }
    std::string vault_text() const { return read_test_file(home / "vault.json"); }

    // Fresh temporary folder that BRISVANE_HOME points at for the length of each test.
    TempDir home;

private:
    // Empty when BRISVANE_HOME was unset at SetUp, which tells "unset" apart from "set to an empty
    // string".
    std::optional<std::string> saved_;
};

// Its account is account 0 of the "abandon ... about" phrase.
const std::string kEvm = abandon_about().account(0).evm;
const std::string kSol = abandon_about().account(0).sol;
// Laid out exactly as save_vault writes a vault: two-space indent, fields in this order, no
// trailing newline. That is why saved files are compared with it byte for byte.
const std::string kVault = R"({
  "version": 1,
  "wallet_id": "3f8a2c9e1d7b4a6f0e5c2b8d9a1f3e7c",
  "kdf": {
    "alg": "argon2id",
    "m_kib": 65536,
    "t": 3,
    "p": 4,
    "salt": "9f2c4e1a7b3d5f60a1b2c3d4e5f60718"
  },
  "nonce": "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6071",
  "ciphertext": "c0ffee00deadbeef0123456789abcdef",
  "accounts": [
    {
      "index": 0,
      "name": "Account 1",
      "evm": ")" + kEvm + R"(",
      "sol": ")" + kSol + R"("
    }
  ],
  "created_at": 1717171717
})";

// Replaces only the first occurrence. If from is absent the expectation fails, but the text comes
// back unchanged so the test can still report further results.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST_F(VaultFileTest, LoadsWhateverValuesTheFileHolds) {
    // Version 2 and another alg name still load. load_vault checks types, not allowed values,
    // unlike the import path.
    put_vault(replaced(replaced(kVault, "\"version\": 1", "\"version\": 2"), "argon2id", "scrypt"));
    auto vault = load_vault();
    ASSERT_TRUE(vault) << vault.error().render();
    EXPECT_EQ(vault->version, 2u);
    EXPECT_EQ(vault->kdf.alg, "scrypt");
    EXPECT_EQ(vault->kdf.m_kib, 65536u);
    EXPECT_EQ(vault->wallet_id, "3f8a2c9e1d7b4a6f0e5c2b8d9a1f3e7c");
    ASSERT_EQ(vault->accounts.size(), 1u);
    EXPECT_EQ(vault->accounts[0].sol, kSol);
    EXPECT_EQ(vault->created_at, 1717171717u);
}

TEST_F(VaultFileTest, ExtraKeyLoadsAndIsGoneAfterSaving) {
    // Inserts an unknown key whose nested array holds an integer, a float and null. Saving drops
    // it, so the file becomes byte-identical to kVault again.
    put_vault(replaced(kVault, "\"nonce\"", "\"note\": {\"kept\": [1, 2.5, null]},\n  \"nonce\""));
    auto vault = load_vault();
    ASSERT_TRUE(vault) << vault.error().render();
    ASSERT_TRUE(save_vault(*vault));
    EXPECT_EQ(vault_text(), kVault);
}

TEST_F(VaultFileTest, ArrayFormsLoadLikeObjectsAndSaveAsObjects) {
    auto reference = parse_vault(kVault);
    ASSERT_TRUE(reference) << reference.error().render();
    // The seven values follow the object's field order: version, wallet_id, kdf, nonce,
    // ciphertext, accounts, created_at. Each account is also a four-value array.
    const std::string whole_as_array = R"([1, "3f8a2c9e1d7b4a6f0e5c2b8d9a1f3e7c",
            {"alg": "argon2id", "m_kib": 65536, "t": 3, "p": 4, "salt": "9f2c4e1a7b3d5f60a1b2c3d4e5f60718"},
            "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6071", "c0ffee00deadbeef0123456789abcdef",
            [[0, "Account 1", ")" + kEvm + R"(", ")" + kSol + R"("]],
            1717171717])";
    // forms[1] is filled in only once kdf_as_array exists, because its c_str pointer must come
    // from a string that lives through the loop.
    const char *forms[] = {
        // The whole vault as an array of its seven values.
        whole_as_array.c_str(),
        // Only kdf as an array of its five values.
        nullptr,
    };
    // Matches the kdf object exactly as kVault lays it out, indentation included, or replaced
    // would not find it.
    const std::string kdf_as_array = replaced(
        kVault,
        "{\n    \"alg\": \"argon2id\",\n    \"m_kib\": 65536,\n    \"t\": 3,\n    \"p\": 4,\n"
        "    \"salt\": \"9f2c4e1a7b3d5f60a1b2c3d4e5f60718\"\n  }",
        R"(["argon2id", 65536, 3, 4, "9f2c4e1a7b3d5f60a1b2c3d4e5f60718"])");
    forms[1] = kdf_as_array.c_str();
    for (const char *text : forms) {
        put_vault(text);
        auto vault = load_vault();
        ASSERT_TRUE(vault) << text << "\n" << vault.error().render();
        // Each form must equal the object parse and save back as kVault, so array input never
        // survives into the stored layout.
        EXPECT_EQ(*vault, *reference);
        ASSERT_TRUE(save_vault(*vault));
        EXPECT_EQ(vault_text(), kVault);
    }
}

TEST_F(VaultFileTest, DamagedVaultsFailWithTheReadersMessage) {
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {replaced(kVault, ",\n  \"created_at\": 1717171717", ""), "missing field `created_at` at line 21 column 1"},
        {replaced(kVault, "\"version\": 1", "\"version\": 4294967296"),
         "invalid value: integer `4294967296`, expected u32 at line 2 column 23"},
        {replaced(kVault, "\"t\": 3", "\"t\": 3.0"), "invalid type: floating point `3.0`, expected u32 at line 7 column 12"},
        {std::string(kVault) + "\n{}", "trailing characters at line 23 column 1"},
        {replaced(kVault, "\"ciphertext\"", "\"nonce\": \"00\",\n  \"ciphertext\""), "duplicate field `nonce` at line 12 column 9"},
        {"", "unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
        // A NUL byte ends nothing: whatever stands around it is read.
        {std::string(kVault) + std::string(1, '\0') + "junk", "trailing characters at line 22 column 2"},
        {std::string(kVault) + "\n " + std::string(1, '\0') + "\n", "trailing characters at line 23 column 2"},
        {std::string(1, '\0') + kVault, "unexpected NUL byte at line 1 column 1"},
    };
    for (const auto &c : cases) {
        put_vault(c.text);
        auto vault = load_vault();
        ASSERT_FALSE(vault) << c.text;
        EXPECT_EQ(vault.error().render(), c.message);  // no message in front of the reader's
    }
}

TEST_F(VaultFileTest, UnreadableVaultSaysWhereItLooked) {
    // The path load_vault reads, which every "no wallet found" message embeds before the system
    // text.
    const std::string where = home / "vault.json";
    auto missing = load_vault();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().render(), "no wallet found at " + where + ": " + os_text(ENOENT));
    // Besides its text, the error exposes the errno through io_code.
    EXPECT_EQ(missing.error().io_code().value(), ENOENT);

    // A folder at the file's path makes reading fail with EISDIR, reported with the same prefix.
    ASSERT_TRUE(create_dirs(where));
    auto folder = load_vault();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().render(), "no wallet found at " + where + ": " + os_text(EISDIR));
}

TEST_F(VaultFileTest, SaveLoadSaveIsByteIdentical) {
    // Each golden file must survive two load-save rounds unchanged, and the reloaded vault must
    // equal the first one.
    const char *files[] = {"vault_accounts.json", "vault_no_accounts.json", "vault_escapes.json"};
    for (const char *name : files) {
        const std::string text = golden(name);
        ASSERT_FALSE(text.empty()) << name;
        put_vault(text);
        auto first = load_vault();
        ASSERT_TRUE(first) << name << ": " << first.error().render();
        ASSERT_TRUE(save_vault(*first));
        EXPECT_EQ(vault_text(), text) << name;
        // A saved file never ends with a newline, matching kVault.
        EXPECT_NE(vault_text().back(), '\n');
        auto second = load_vault();
        ASSERT_TRUE(second);
        EXPECT_EQ(*second, *first);
        ASSERT_TRUE(save_vault(*second));
        EXPECT_EQ(vault_text(), text) << name;
    }
    // An empty accounts list sits as [] on the key's own line, which the golden file itself is
    // checked for.
    EXPECT_NE(golden("vault_no_accounts.json").find("\n  \"accounts\": [],\n"), std::string::npos);
}

TEST_F(VaultFileTest, SaveCreatesTheFolderAndReturnsBareErrors) {
    ::setenv("BRISVANE_HOME", (home / "one/two").c_str(), 1);
    auto vault = parse_vault(kVault);
    ASSERT_TRUE(vault);
    ASSERT_TRUE(save_vault(*vault));
    EXPECT_EQ(read_test_file(home / "one/two/vault.json"), kVault);
    // After a successful save, reading vault.tmp must give empty text.
    EXPECT_EQ(read_test_file(home / "one/two/vault.tmp"), "");

    // A regular file where the data folder should be.
    write_test_file(home / "blocker", "x");
    ::setenv("BRISVANE_HOME", (home / "blocker/sub").c_str(), 1);
    // Creating blocker/sub fails because blocker is a regular file. The error is one link with a
    // non-zero errno, and its text is only the system message, with no path or prefix.
    auto saved = save_vault(*vault);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().chain().size(), 1u);
    EXPECT_NE(saved.error().io_code().value(), 0);
    EXPECT_EQ(saved.error().render(), os_text(saved.error().io_code().value()));
}

// account_by_index returns a pointer into the given vector, at the first account with that index,
// or an error naming the index.
TEST(AccountByIndex, FirstMatchOrMessage) {
    const std::vector<AccountMeta> accounts = {
        {0, "zero", "0xa", "A"},
        {3, "first three", "0xb", "B"},
        {3, "second three", "0xc", "C"},
    };
    auto three = account_by_index(accounts, 3);
    ASSERT_TRUE(three);
    EXPECT_EQ((*three)->name, "first three");
    // Pointer equality shows the result points into accounts itself, so it stays valid only as
    // long as that vector does.
    EXPECT_EQ(*three, &accounts[1]);

    // The largest u32 value is printed in full in the message.
    auto none = account_by_index(accounts, 4294967295u);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().render(), "no account with index 4294967295");
    // An empty list gives the same kind of message rather than a different failure.
    EXPECT_EQ(account_by_index({}, 0).error().render(), "no account with index 0");
}

}  // namespace
}  // namespace brisvane
