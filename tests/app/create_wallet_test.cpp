// Wallet creation in real data and stick folders. A successful creation pays
// the full key derivation of a new vault, so only a few tests go that far.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "commands/wallet.hpp"
#include "base/files.hpp"
#include "base/hex.hpp"
#include "vault/key_file.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "vault/vault_key.hpp"
#include "file_size_limit.hpp"
#include "recovery_phrases.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

namespace fs = std::filesystem;

const std::string kPhrase = abandon_about().phrase;
const std::string kOtherPhrase = legal_winner().phrase;
constexpr std::string_view kPassword = "correct horse battery";
constexpr std::string_view kExists = "a wallet already exists on this computer (use recover to replace it)";
constexpr std::string_view kShortPassword = "password must be at least 8 characters";

// Every entry under `folder`, as paths relative to it, folders included.
std::set<std::string> entries_under(const std::string &folder) {
    std::set<std::string> out;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        out.insert(fs::relative(entry.path(), folder).string());
    return out;
}

bool is_lower_hex(std::string_view text, size_t digits) {
    return text.size() == digits &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

VaultFile loaded_vault() {
    auto vault = load_vault();
    EXPECT_TRUE(vault.has_value()) << vault.error().render();
    return vault ? *vault : VaultFile{};
}

// A session of some other wallet and a pending send, to see what a command
// does with them.
void put_earlier_state(Inner &inner) {
    inner.session.lock()->emplace("0123456789abcdef0123456789abcdef", filled_seed(0xA5));
    *inner.pending_send.lock() = PendingSend{42, std::chrono::steady_clock::now()};
}

bool has_session(Inner &inner) { return inner.session.lock()->has_value(); }
bool has_pending_send(Inner &inner) { return inner.pending_send.lock()->has_value(); }

TEST(CreateWallet, RefusalsComeInStepOrderBeforeAnythingIsTouched) {
    struct Case {
        const char *what;
        std::string password;
        std::string phrase;
        bool vault_there;
        std::string message;
    };
    const std::string seven_wide(7 * 4, '\0');
    const Case cases[] = {
        {"empty password", "", "not a phrase", true, std::string(kShortPassword)},
        {"seven ASCII characters", "1234567", kPhrase, false, std::string(kShortPassword)},
        // 28 bytes, still seven characters.
        {"seven four-byte characters", "\U0001F511\U0001F511\U0001F511\U0001F511\U0001F511\U0001F511\U0001F511",
         kPhrase, false, std::string(kShortPassword)},
        {"seven two-byte characters", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", kPhrase, true,
         std::string(kShortPassword)},
        // From here the password passes: the phrase is the next check.
        {"eight accented letters, phrase too short", "\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2\u00e4\u00f4",
         typed_like(kPhrase, "a a"), true,
         "invalid recovery phrase: mnemonic has an invalid word count: 2. Word count must be 12, 15, 18, 21, or 24"},
        {"unknown word", std::string(kPassword), with_word(kPhrase, 11, "abandonn"), true,
         "invalid recovery phrase: mnemonic contains an unknown word (word 11)"},
        {"bad checksum", std::string(kPassword), with_word(kPhrase, 11, "abandon"), true,
         "invalid recovery phrase: the mnemonic has an invalid checksum"},
        // Eight spaces are eight characters; the password is not trimmed.
        {"vault there, no recover", "        ", kPhrase, true, std::string(kExists)},
        {"vault there, phrase in any form", "\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2\u00e4\u00f4",
         typed_like(kPhrase, "  C A a\na a a a a a a a\ta "), true,
         std::string(kExists)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WalletPlaces places;
        // Any regular file counts as a vault here; the stick path is a file,
        // which would fail at the key-file step if it were ever reached.
        const std::string old_vault = "not even JSON";
        if (c.vault_there) write_test_file(vault_path(), old_vault);
        const std::string mount = places.stick / "plain-file";
        write_test_file(mount, "untouched");
        Inner inner;
        put_earlier_state(inner);

        auto status = create_wallet_blocking(inner, c.phrase, c.password, mount, /*recover=*/false);
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().render(), c.message);

        EXPECT_EQ(entries_under(places.stick.path()), std::set<std::string>{"plain-file"});
        EXPECT_EQ(read_test_file(mount), "untouched");
        if (c.vault_there) {
            EXPECT_EQ(entries_under(places.home.path()), std::set<std::string>{"vault.json"});
            EXPECT_EQ(read_test_file(vault_path()), old_vault);
        } else {
            EXPECT_TRUE(entries_under(places.home.path()).empty());
        }
        EXPECT_TRUE(has_session(inner));
        EXPECT_TRUE(has_pending_send(inner));
    }
}

TEST(CreateWallet, AMountThatIsNoFolderFailsAtTheKeyFileAndLeavesNothing) {
    WalletPlaces places;
    const std::string mount = places.stick / "plain-file";
    write_test_file(mount, "untouched");
    Inner inner;
    put_earlier_state(inner);

    auto status = create_wallet_blocking(inner, kPhrase, kPassword, mount, /*recover=*/false);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().render(), "USB path " + mount + " is not a mounted folder");
    EXPECT_EQ(entries_under(places.stick.path()), std::set<std::string>{"plain-file"});
    EXPECT_EQ(read_test_file(mount), "untouched");
    EXPECT_TRUE(entries_under(places.home.path()).empty());
    EXPECT_TRUE(has_session(inner));
    EXPECT_TRUE(has_pending_send(inner));
}

TEST(CreateWallet, NewWalletIsSealedPairedAndLeftLocked) {
    WalletPlaces places;
    Inner inner;
    put_earlier_state(inner);
    const std::string typed = typed_like(kPhrase, "  A a C\na  a a\r\na a a a a\tC\n");
    const uint64_t before = unix_now_secs();

    auto status = create_wallet_blocking(inner, typed, kPassword, places.stick.path(), /*recover=*/false);
    ASSERT_TRUE(status.has_value()) << status.error().render();
    const uint64_t after = unix_now_secs();

    const AccountMeta first{0, "Account 1", abandon_about().account(0).evm, abandon_about().account(0).sol};
    EXPECT_EQ(*status, (WalletStatus{true, false, true, places.stick.path(), {first}}));
    EXPECT_FALSE(has_session(inner));
    EXPECT_FALSE(has_pending_send(inner));

    const VaultFile vault = loaded_vault();
    EXPECT_EQ(vault.version, 1u);
    EXPECT_TRUE(is_lower_hex(vault.wallet_id, 32)) << vault.wallet_id;
    EXPECT_EQ(vault.kdf.alg, "argon2id");
    EXPECT_EQ(vault.kdf.m_kib, 65536u);
    EXPECT_EQ(vault.kdf.t, 3u);
    EXPECT_EQ(vault.kdf.p, 1u);
    EXPECT_TRUE(is_lower_hex(vault.kdf.salt, 32)) << vault.kdf.salt;
    EXPECT_TRUE(is_lower_hex(vault.nonce, 48)) << vault.nonce;
    EXPECT_TRUE(is_lower_hex(vault.ciphertext, 2 * (kPhrase.size() + kTagSize))) << vault.ciphertext;
    EXPECT_EQ(vault.accounts, std::vector<AccountMeta>{first});
    EXPECT_GE(vault.created_at, before);
    EXPECT_LE(vault.created_at, after);

    // Nothing else in the data folder: no backup, no temporary file.
    EXPECT_EQ(entries_under(places.home.path()), std::set<std::string>{"vault.json"});
    EXPECT_EQ(entries_under(places.stick.path()),
              (std::set<std::string>{".brisvane", ".brisvane/" + vault.wallet_id + ".json"}));

    // The stick's secret and the password open the phrase, in its normal form.
    auto stick_secret = read_key_file(places.stick.path(), vault.wallet_id);
    ASSERT_TRUE(stick_secret.has_value());
    auto key = derive_kek(kPassword, vault.kdf, *stick_secret, vault.wallet_id);
    ASSERT_TRUE(key.has_value()) << key.error().render();
    auto phrase = open_phrase(std::move(*key), vault);
    ASSERT_TRUE(phrase.has_value()) << phrase.error().render();
    EXPECT_EQ(phrase->view(), kPhrase);
}

// Replacing an unlocked wallet: two attempts fail part-way (the backup, then
// the save) and leave the old vault and the session alone; the third
// replaces the vault, keeps every backup and locks.
TEST(CreateWallet, RecoverBacksUpAndReplacesAnUnlockedWallet) {
    WalletPlaces places;
    const VaultFile old_vault = save_test_vault(kPhrase, kPassword, places.stick.path());
    const std::string old_bytes = read_test_file(vault_path());
    const std::string old_key_file = ".brisvane/" + old_vault.wallet_id + ".json";
    const std::string old_key_bytes = read_test_file(places.stick / old_key_file);
    Inner inner;
    ASSERT_TRUE(unlock_blocking(inner, kPassword).has_value());
    *inner.pending_send.lock() = PendingSend{7, std::chrono::steady_clock::now()};

    const std::string new_password = "\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2\u00e4\u00f4";
    auto key_files = [&] {
        std::set<std::string> names = entries_under(places.stick / ".brisvane");
        names.erase(old_vault.wallet_id + ".json");
        return names;
    };
    auto still_the_old_wallet = [&] {
        EXPECT_EQ(read_test_file(vault_path()), old_bytes);
        EXPECT_EQ(read_test_file(places.stick / old_key_file), old_key_bytes);
        EXPECT_TRUE(wallet_status(inner).unlocked);
        EXPECT_TRUE(has_pending_send(inner));
    };

    // 1: the backup copy cannot be written in full. The key file (149 bytes)
    // fits under the limit, the old vault does not.
    ASSERT_GT(old_bytes.size(), 400u);
    {
        FileSizeLimit limit(300);
        auto status = create_wallet_blocking(inner, kOtherPhrase, new_password, places.stick.path(), true);
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().render(), "backing up previous vault: File too large");
    }
    still_the_old_wallet();
    EXPECT_EQ(key_files().size(), 1u);
    // Nothing of the cut-off copy is left in the data folder.
    EXPECT_EQ(entries_under(places.home.path()), std::set<std::string>{"vault.json"});

    // 2: the backup is made, the new vault cannot be written.
    ASSERT_EQ(::mkdir((places.home / "vault.tmp").c_str(), 0700), 0);
    {
        auto status = create_wallet_blocking(inner, kOtherPhrase, new_password, places.stick.path(), true);
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().render(), "Is a directory");
    }
    still_the_old_wallet();
    EXPECT_EQ(key_files().size(), 2u);
    ASSERT_EQ(::rmdir((places.home / "vault.tmp").c_str()), 0);

    // 3: replaced.
    auto status = create_wallet_blocking(inner, kOtherPhrase, new_password, places.stick.path(), true);
    ASSERT_TRUE(status.has_value()) << status.error().render();
    const AccountMeta first = account_of(kOtherPhrase, 0, "Account 1");
    EXPECT_EQ(*status, (WalletStatus{true, false, true, places.stick.path(), {first}}));
    EXPECT_FALSE(has_session(inner));
    EXPECT_FALSE(has_pending_send(inner));

    const VaultFile vault = loaded_vault();
    EXPECT_NE(vault.wallet_id, old_vault.wallet_id);
    EXPECT_EQ(vault.accounts, std::vector<AccountMeta>{first});
    const std::set<std::string> new_keys = key_files();
    EXPECT_EQ(new_keys.size(), 3u);
    EXPECT_TRUE(new_keys.contains(vault.wallet_id + ".json"));
    EXPECT_EQ(read_test_file(places.stick / old_key_file), old_key_bytes);

    // Two backups, both whole (attempt 1's copy, cut off, left nothing), and
    // neither written over the other even when they fall in the same second.
    size_t whole = 0;
    std::set<std::string> home = entries_under(places.home.path());
    EXPECT_EQ(home.erase("vault.json"), 1u);
    for (const std::string &name : home) {
        EXPECT_TRUE(name.starts_with("vault.replaced-") && name.ends_with(".json")) << name;
        whole += read_test_file(places.home / name) == old_bytes;
    }
    EXPECT_EQ(whole, 2u);
    EXPECT_EQ(home.size(), 2u);

    // The new wallet opens with its own password.
    auto unlocked = unlock_blocking(inner, new_password);
    ASSERT_TRUE(unlocked.has_value()) << unlocked.error().render();
    EXPECT_TRUE(unlocked->unlocked);
}

TEST(BackUpVault, BackupsOfOneSecondAreAllKept) {
    WalletPlaces places;
    constexpr uint64_t second = 1700000000;
    const std::string first_bytes("first\0vault", 11);
    write_test_file(vault_path(), first_bytes);

    auto first = back_up_vault(second);
    ASSERT_TRUE(first.has_value()) << first.error().render();
    EXPECT_EQ(*first, places.home / "vault.replaced-1700000000.json");

    write_test_file(vault_path(), "second");
    auto again = back_up_vault(second);
    ASSERT_TRUE(again.has_value()) << again.error().render();
    EXPECT_EQ(*again, places.home / "vault.replaced-1700000000-2.json");

    // A name already taken, even by a link to nowhere, is passed over and
    // nothing is written through the link.
    ASSERT_EQ(::symlink((places.stick / "elsewhere").c_str(), (places.home / "vault.replaced-1700000000-3.json").c_str()),
              0);
    write_test_file(vault_path(), "third");
    auto third = back_up_vault(second);
    ASSERT_TRUE(third.has_value()) << third.error().render();
    EXPECT_EQ(*third, places.home / "vault.replaced-1700000000-4.json");
    EXPECT_FALSE(fs::exists(places.stick / "elsewhere"));

    auto later = back_up_vault(second + 1);
    ASSERT_TRUE(later.has_value()) << later.error().render();
    EXPECT_EQ(*later, places.home / "vault.replaced-1700000001.json");

    EXPECT_EQ(read_test_file(*first), first_bytes);
    EXPECT_EQ(read_test_file(*again), "second");
    EXPECT_EQ(read_test_file(*third), "third");
    EXPECT_EQ(read_test_file(*later), "third");
    EXPECT_EQ(read_test_file(vault_path()), "third");
}

TEST(BackUpVault, FailureNamesTheCause) {
    WalletPlaces places;
    auto missing = back_up_vault(1700000000);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().render(), "backing up previous vault: No such file or directory");
    EXPECT_TRUE(entries_under(places.home.path()).empty());
}

}  // namespace
}  // namespace brisvane
