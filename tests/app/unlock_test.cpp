// Unlocking hand-made vaults (cheap key-derivation costs) in real data and
// stick folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

#include <unistd.h>

#include "base/files.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "commands/wallet.hpp"
#include "wallet_places.hpp"
#include "recovery_phrases.hpp"

namespace brisvane {
namespace {

const std::string kPhrase = abandon_about().phrase;
const std::string kOtherPhrase = legal_winner().phrase;
constexpr std::string_view kPassword = "correct horse battery";
// The wallet-id case expects this same text, so a key missing under the vault's id reads as an
// absent stick.
constexpr std::string_view kStickMissing = "Paired USB not found. Plug in the USB you paired with this wallet.";
// The expected text when the first account's stored EVM address differs from the one the sealed
// phrase gives.
constexpr std::string_view kIntegrity = "vault integrity check failed (addresses don't match)";

// A phrase that fails to convert records a test failure and yields an empty Seed, so the
// comparisons fail instead of reading an empty optional.
Seed seed_of(std::string_view phrase) {
    auto seed = phrase_to_seed(phrase);
    EXPECT_TRUE(seed.has_value());
    return seed ? *seed : Seed{};
}

// ASSERT inside a void helper returns only from the helper, and the calling test goes on.
void resave(const VaultFile &vault) {
    auto saved = save_vault(vault);
    ASSERT_TRUE(saved.has_value()) << saved.error().render();
}

// A session of some other wallet and a pending send, to show what a
// command leaves alone.
constexpr std::string_view kEarlierWallet = "0123456789abcdef0123456789abcdef";
constexpr uint64_t kPendingId = 42;

// This gives every seed byte one value and records a pending send. expect_earlier_state checks all
// of it, so any change a failed unlock makes will show.
void put_earlier_state(Inner &inner, std::chrono::steady_clock::time_point created) {
    inner.session.lock()->emplace(std::string(kEarlierWallet), filled_seed(0xA5));
    *inner.pending_send.lock() = PendingSend{kPendingId, created};
}

void expect_earlier_state(Inner &inner, std::chrono::steady_clock::time_point created) {
    {
        auto session = inner.session.lock();
        ASSERT_TRUE(session->has_value());
        EXPECT_EQ((*session)->wallet_id, kEarlierWallet);
        EXPECT_TRUE(std::ranges::all_of((*session)->seed.bytes, [](uint8_t b) { return b == 0xA5; }));
    }
    auto pending = inner.pending_send.lock();
    ASSERT_TRUE(pending->has_value());
    EXPECT_EQ((*pending)->id, kPendingId);
    EXPECT_EQ((*pending)->created, created);
}

TEST(Unlock, TheRightPasswordStoresTheSeedAndReportsTheStick) {
    WalletPlaces places;
    // The vault and its stick key are written into the test folders. The returned VaultFile
    // supplies the id and accounts that the checks compare against.
    const VaultFile vault = save_test_vault(kPhrase, kPassword, places.stick.path());
    Inner inner;

    // A successful unlock returns the full record: vault found, unlocked, stick present with its
    // path, and the stored accounts.
    auto status = unlock_blocking(inner, kPassword);
    ASSERT_TRUE(status.has_value()) << status.error().render();
    EXPECT_EQ(*status, (WalletStatus{true, true, true, places.stick.path(), vault.accounts}));

    auto session = inner.session.lock();
    ASSERT_TRUE(session->has_value());
    EXPECT_EQ((*session)->wallet_id, vault.wallet_id);
    EXPECT_EQ((*session)->seed, seed_of(kPhrase));
}

TEST(Unlock, ReplacesAnySessionAndLeavesThePendingSendAlone) {
    WalletPlaces places;
    const VaultFile vault = save_test_vault(kOtherPhrase, kPassword, places.stick.path());
    Inner inner;
    const auto created = std::chrono::steady_clock::now();
    put_earlier_state(inner, created);

    // The first round replaces the earlier wallet's session and the second replaces its own. The
    // pending send stays untouched both times.
    for (int round = 0; round < 2; ++round) {
        auto status = unlock_blocking(inner, kPassword);
        ASSERT_TRUE(status.has_value()) << status.error().render();
        EXPECT_TRUE(status->unlocked);
        auto session = inner.session.lock();
        ASSERT_TRUE(session->has_value());
        EXPECT_EQ((*session)->wallet_id, vault.wallet_id);
        EXPECT_EQ((*session)->seed, seed_of(kOtherPhrase));
    }
    auto pending = inner.pending_send.lock();
    ASSERT_TRUE(pending->has_value());
    EXPECT_EQ((*pending)->id, kPendingId);
    EXPECT_EQ((*pending)->created, created);
}

TEST(Unlock, FailuresGiveTheirMessageAndLeaveTheStateAsItWas) {
    // By default a case seals the right phrase, uses the right password, edits nothing, keeps the
    // stick in and keeps the vault. Each entry changes one of these.
    struct Case {
        const char *what;
        std::string_view sealed_text = kPhrase;
        std::string_view password = kPassword;
        std::function<void(VaultFile &)> edit = nullptr;
        bool stick_plugged_in = true;
        bool vault_removed = false;
        // The message; "{vault}" stands for the vault's path.
        std::string message;
    };
    // Bytes go through unsigned char so that std::tolower is valid for every value.
    auto lower_case = [](std::string text) {
        std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    // The cases pin the order of checks: an absent stick is reported before any KDF setting is
    // read. Some values are worked out: 46 hex digits make a 23-byte nonce, 2147483648 is 2^31 and
    // 4294967295 is 2^32-1.
    const Case cases[] = {
        {.what = "no vault", .vault_removed = true, .message = "no wallet found at {vault}: No such file or directory"},
        {.what = "wrong password", .password = "correct horse battery!", .message = "Wrong password"},
        {.what = "password in another case", .password = "Correct horse battery", .message = "Wrong password"},
        // With the stick absent the KDF settings are never looked at: an
        // unusable algorithm would otherwise be the message.
        {.what = "stick absent",
         .edit = [](VaultFile &v) { v.kdf.alg = "none"; },
         .stick_plugged_in = false,
         .message = std::string(kStickMissing)},
        {.what = "wallet id edited by hand",
         .edit = [](VaultFile &v) { v.wallet_id[0] = v.wallet_id[0] == 'a' ? 'b' : 'a'; },
         .message = std::string(kStickMissing)},
        {.what = "unknown kdf", .edit = [](VaultFile &v) { v.kdf.alg = "scrypt"; }, .message = "unsupported kdf scrypt"},
        {.what = "zero passes", .edit = [](VaultFile &v) { v.kdf.t = 0; }, .message = "kdf params: time cost is too small"},
        {.what = "salt not hex", .edit = [](VaultFile &v) { v.kdf.salt = "0g"; },
         .message = "Invalid character 'g' at position 1"},
        {.what = "nonce not hex", .edit = [](VaultFile &v) { v.nonce = "abc"; }, .message = "Odd number of digits"},
        {.what = "nonce of 23 bytes", .edit = [](VaultFile &v) { v.nonce.resize(46); }, .message = "corrupt vault"},
        {.what = "ciphertext not hex", .edit = [](VaultFile &v) { v.ciphertext[4] = 'x'; },
         .message = "Invalid character 'x' at position 4"},
        {.what = "ciphertext damaged",
         .edit = [](VaultFile &v) { v.ciphertext[10] = v.ciphertext[10] == '0' ? '1' : '0'; },
         .message = "Wrong password"},
        {.what = "ciphertext shorter than its tag", .edit = [](VaultFile &v) { v.ciphertext.resize(30); },
         .message = "Wrong password"},
        {.what = "sealed text not UTF-8", .sealed_text = "abandon \xff abandon",
         .message = "corrupt vault: invalid utf-8 sequence of 1 bytes from index 8"},
        {.what = "sealed text not a phrase", .sealed_text = "hello world",
         .message = "invalid recovery phrase: mnemonic has an invalid word count: 2. Word count must be 12, 15, 18, "
                    "21, or 24"},
        {.what = "sealed phrase of another wallet", .sealed_text = kOtherPhrase,
         .edit = [](VaultFile &v) { v.accounts = {account_of(kPhrase, 0, "Account 1")}; },
         .message = std::string(kIntegrity)},
        {.what = "first EVM address in lower case",
         .edit = [&](VaultFile &v) { v.accounts[0].evm = lower_case(v.accounts[0].evm); },
         .message = std::string(kIntegrity)},
        {.what = "first entry holds another account's address",
         .edit = [](VaultFile &v) { v.accounts[0].evm = account_of(kPhrase, 1, "").evm; },
         .message = std::string(kIntegrity)},
        {.what = "first entry's index beyond the hardened range",
         .edit = [](VaultFile &v) { v.accounts[0].index = 2147483648u; },
         .message = "bad path: invalid child number"},
        {.what = "first entry's index at the top", .edit = [](VaultFile &v) { v.accounts[0].index = 4294967295u; },
         .message = "bad path: invalid child number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WalletPlaces places;
        // The vault is saved, edited in memory, then written again, so the edit is in the file
        // that unlock reads.
        VaultFile vault = save_test_vault(c.sealed_text, kPassword, places.stick.path());
        if (c.edit) {
            c.edit(vault);
            resave(vault);
        }
        if (c.vault_removed) {
            // With the file gone, the message carries the vault's path and the system's error
            // text.
            ASSERT_EQ(::unlink(vault_path().c_str()), 0);
        }
        std::optional<ScopedEnv> unplugged;
        // Only the stick-absent case changes the mount variable. The optional ends that change
        // with the loop iteration.
        if (!c.stick_plugged_in) unplugged.emplace("BRISVANE_TEST_MOUNT", std::nullopt);

        Inner inner;
        const auto created = std::chrono::steady_clock::now();
        put_earlier_state(inner, created);

        auto status = unlock_blocking(inner, c.password);
        ASSERT_FALSE(status.has_value());
        std::string message = c.message;
        // "{vault}" is 7 characters long, which is the length passed to replace.
        if (auto at = message.find("{vault}"); at != std::string::npos) message.replace(at, 7, vault_path());
        EXPECT_EQ(status.error().render(), message);
        // Every failure leaves the earlier session and pending send exactly as they were.
        expect_earlier_state(inner, created);
    }
}

// Each case damages only fields the check does not read, and each must still unlock.
TEST(Unlock, OnlyTheFirstEntrysEvmAddressIsChecked) {
    struct Case {
        const char *what;
        std::function<void(VaultFile &)> edit;
    };
    const Case cases[] = {
        {"no accounts", [](VaultFile &v) { v.accounts.clear(); }},
        {"first Solana address wrong", [](VaultFile &v) { v.accounts[0].sol = account_of(kPhrase, 1, "").sol; }},
        {"first name changed", [](VaultFile &v) { v.accounts[0].name = "Savings"; }},
        {"second entry wrong",
         [](VaultFile &v) {
             v.accounts.push_back({1, "Account 2", "0x0000000000000000000000000000000000000000", "nonsense"});
         }},
        {"first entry is account 5, second is bogus",
         [](VaultFile &v) {
             // An account-5 entry first still unlocks, so the address is derived at the entry's
             // own index, not at index 0.
             v.accounts = {account_of(kPhrase, 5, "Five"), {0, "Zero", "0xdead", "beef"}};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WalletPlaces places;
        VaultFile vault = save_test_vault(kPhrase, kPassword, places.stick.path());
        c.edit(vault);
        resave(vault);

        Inner inner;
        auto status = unlock_blocking(inner, kPassword);
        ASSERT_TRUE(status.has_value()) << status.error().render();
        EXPECT_TRUE(status->unlocked);
        // The status returns the accounts as stored, with the wrong entries included.
        EXPECT_EQ(status->accounts, vault.accounts);
        auto session = inner.session.lock();
        ASSERT_TRUE(session->has_value());
        EXPECT_EQ((*session)->seed, seed_of(kPhrase));
    }
}

}  // namespace
}  // namespace brisvane
