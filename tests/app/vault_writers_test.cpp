// The writers of vault.json (wallet creation, import, add and rename account)
// each hold the vault's writer lock from their look at the file to their
// save, so none of them undoes another; the lock comes after the shared
// state's locks. In-process against real folders, and through the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "commands/commands.hpp"
#include "commands/wallet.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_import.hpp"
#include "volumes/volumes.hpp"
#include "child_process.hpp"
#include "driver_process.hpp"
#include "patience.hpp"
#include "recovery_phrases.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kPhrase = abandon_about().phrase;
const std::string kOtherPhrase = legal_winner().phrase;
constexpr std::string_view kPassword = "correct horse battery";
constexpr std::string_view kExists = "a wallet already exists on this computer (use recover to replace it)";

const CommandRow &row(std::string_view name) {
    for (const auto &r : command_table())
        if (r.name == name) return r;
    throw std::runtime_error("no row " + std::string(name));
}

Reply rename(const std::shared_ptr<Inner> &inner, uint32_t index, const std::string &name) {
    return run_command(row("rename_account"), {{"index", index}, {"name", name}}, inner);
}

std::string stored_wallet_id() {
    auto vault = load_vault();
    return vault ? vault->wallet_id : std::string();
}

// The wallet id of the vault in a data folder that is not this process's.
std::string wallet_id_in(const TempDir &home) {
    auto vault = parse_vault(read_test_file(home / "vault.json"));
    return vault ? vault->wallet_id : std::string();
}

// The race as it happens: account renames back to back on a few threads
// while another replaces the wallet. Without the lock a rename that loaded
// the old vault just before the replacement was saved saves it back just
// after.
TEST(VaultWriters, RenamesRacingAReplacementNeverUndoIt) {
    WalletPlaces places;
    auto inner = std::make_shared<Inner>();
    constexpr int kRounds = 2, kRenamers = 4;
    for (int round = 0; round < kRounds; ++round) {
        const VaultFile old = save_test_vault(kPhrase, kPassword, places.stick.path());
        std::atomic<bool> replaced{false};
        std::vector<std::thread> renamers;
        for (int t = 0; t < kRenamers; ++t) {
            renamers.emplace_back([&, t] {
                for (int i = 0, after = 0; after < 20; ++i) {
                    Reply reply = rename(inner, 0, "Renamed " + std::to_string(t) + "." + std::to_string(i));
                    EXPECT_TRUE(reply) << reply.error();
                    if (!reply || replaced) ++after;
                }
            });
        }
        auto status = create_wallet_blocking(*inner, kOtherPhrase, kPassword, places.stick.path(), /*recover=*/true);
        replaced = true;
        for (auto &renamer : renamers) renamer.join();
        ASSERT_TRUE(status.has_value()) << status.error().render();

        const VaultFile now = load_vault().value();
        EXPECT_NE(now.wallet_id, old.wallet_id) << "round " << round << ": the replaced wallet came back";
        ASSERT_EQ(now.accounts.size(), 1u);
        EXPECT_EQ(now.accounts[0].evm, account_of(kOtherPhrase, 0, "").evm);
        EXPECT_TRUE(now.accounts[0].name.starts_with("Renamed ")) << now.accounts[0].name;
    }
}

// A rename waits for the writer lock, then loads what the holder saved.
TEST(VaultWriters, RenameWaitsForTheWriterLockAndChangesWhatTheHolderSaved) {
    WalletPlaces places;
    write_test_vault(places.home.path(), test_vault(test_wallet_id));
    auto inner = std::make_shared<Inner>();
    std::future<Reply> renaming;
    ThreadMark renamer;
    {
        auto writers = lock_vault_writers();
        renaming = std::async(std::launch::async, [&] {
            renamer.here();
            return rename(inner, 1, "Spending");
        });
        ASSERT_TRUE(renamer.waits_on_a_lock()) << "the rename did not wait";
        EXPECT_EQ(renaming.wait_for(0s), std::future_status::timeout);
        write_test_vault(places.home.path(), test_vault(other_wallet_id));
    }
    Reply reply = renaming.get();
    ASSERT_TRUE(reply) << reply.error();
    const VaultFile now = load_vault().value();
    EXPECT_EQ(now.wallet_id, other_wallet_id);
    ASSERT_EQ(now.accounts.size(), 2u);
    EXPECT_EQ(now.accounts[1].name, "Spending");
}

// An import waits for the writer lock and looks again: a vault saved while it
// waited is refused like one that was there first.
TEST(VaultWriters, ImportWaitsForTheWriterLockAndNeverReplacesAVaultSavedMeanwhile) {
    WalletPlaces places;
    write_test_key(places.stick.path(), test_wallet_id);
    const std::string text = vault_to_json(test_vault(test_wallet_id));
    std::future<Result<VaultFile>> importing;
    ThreadMark importer;
    {
        auto writers = lock_vault_writers();
        importing = std::async(std::launch::async, [&] {
            importer.here();
            return import_vault_text(text, key_present);
        });
        ASSERT_TRUE(importer.waits_on_a_lock()) << "the import did not wait";
        EXPECT_EQ(importing.wait_for(0s), std::future_status::timeout);
        write_test_vault(places.home.path(), test_vault(other_wallet_id));
    }
    auto imported = importing.get();
    ASSERT_FALSE(imported.has_value());
    EXPECT_EQ(imported.error().render(), kVaultAlreadyExists);
    EXPECT_EQ(stored_wallet_id(), other_wallet_id);
}

// Without `recover`, a creation that found no vault at first and meets one
// at its save (another writer came first) refuses like it would have at the
// start, and leaves that vault alone.
TEST(VaultWriters, CreateWithoutRecoverNeverReplacesAVaultSavedWhileItWorked) {
    WalletPlaces places;
    Inner inner;
    std::future<Result<WalletStatus>> creating;
    {
        auto writers = lock_vault_writers();
        creating = std::async(std::launch::async, [&] {
            return create_wallet_blocking(inner, kPhrase, kPassword, places.stick.path(), /*recover=*/false);
        });
        // Its key file on the stick comes after the first look for a vault.
        const std::string keys = places.stick / ".brisvane";
        ASSERT_TRUE(eventually([&] { return is_directory(keys) && !std::filesystem::is_empty(keys); }));
        write_test_vault(places.home.path(), test_vault(other_wallet_id));
    }
    auto status = creating.get();
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().render(), kExists);
    EXPECT_EQ(stored_wallet_id(), other_wallet_id);
}

// Lock order: create_wallet lets go of the writer lock before it waits for
// the session lock, so a writer can go on while the session is held.
TEST(VaultWriters, CreateWalletHoldsNoWriterLockWhileWaitingForTheSession) {
    WalletPlaces places;
    Inner inner;
    std::future<Result<WalletStatus>> creating;
    std::future<void> writer_probe;
    {
        auto session = inner.session.lock();
        creating = std::async(std::launch::async, [&] {
            return create_wallet_blocking(inner, kPhrase, kPassword, places.stick.path(), /*recover=*/false);
        });
        // Saved: the body is on its way to the session lock, held here.
        ASSERT_TRUE(eventually([] { return vault_exists(); }));
        writer_probe = std::async(std::launch::async, [] { auto writers = lock_vault_writers(); });
        EXPECT_EQ(writer_probe.wait_for(kPatience), std::future_status::ready) << "the writer lock is still held";
        EXPECT_EQ(creating.wait_for(50ms), std::future_status::timeout);
    }
    auto status = creating.get();
    ASSERT_TRUE(status.has_value()) << status.error().render();
    writer_probe.wait();
}

// Lock order: add_account holds the session lock and takes the writer lock
// after it (never the other way round). While the writer lock is held here,
// a probe that asks for the session after add_account has taken it sleeps
// until add_account has saved; one that came first finds it free and gives
// way to the next.
TEST(VaultWriters, AddAccountTakesTheWriterLockWhileHoldingTheSession) {
    WalletPlaces places;
    const VaultFile vault = save_test_vault(kPhrase, kPassword, places.stick.path());
    auto inner = std::make_shared<Inner>();
    inner->session.lock()->emplace(vault.wallet_id, phrase_to_seed(kPhrase).value());

    // What a probe saw once it had the session: the accounts of the vault,
    // and whether the writer lock had been let go here by then.
    struct Seen {
        size_t accounts = 0;
        bool after_release = false;
    };
    std::atomic<bool> released{false};
    std::future<Reply> adding;
    // The newest probe's thread, and whether it has the session yet.
    std::unique_ptr<ThreadMark> prober;
    std::unique_ptr<std::atomic<bool>> got;
    std::future<Seen> session_probe;
    {
        auto writers = lock_vault_writers();
        adding = std::async(std::launch::async, [&] { return run_command(row("add_account"), {{"name", ""}}, inner); });
        const bool session_held = eventually([&] {
            if (!session_probe.valid() || session_probe.wait_for(0s) == std::future_status::ready) {
                prober = std::make_unique<ThreadMark>();
                got = std::make_unique<std::atomic<bool>>(false);
                session_probe = std::async(std::launch::async, [&, &mark = *prober, &taken = *got] {
                    mark.here();
                    auto session = inner->session.lock();
                    taken = true;
                    return Seen{load_vault().value().accounts.size(), released.load()};
                });
                return false;
            }
            // Asleep in a futex wait before it had the session: it waits for
            // the session lock.
            return prober->waits_on_a_lock(0ms) && !*got;
        });
        ASSERT_TRUE(session_held) << "add_account did not hold the session while waiting";
        EXPECT_EQ(adding.wait_for(0s), std::future_status::timeout);
        released = true;
    }
    Reply reply = adding.get();
    ASSERT_TRUE(reply) << reply.error();
    const Seen seen = session_probe.get();
    EXPECT_TRUE(seen.after_release) << "the session was free while the writer lock was held here";
    EXPECT_EQ(seen.accounts, 2u) << "the probe had the session before add_account saved";
    EXPECT_EQ(load_vault().value().accounts.size(), 2u);
}

// Through the real process: one create_wallet that replaces the wallet,
// followed at once by rename_account lines (run one after another on the
// main thread) until well after the replacement has been answered.
TEST(VaultWritersEndToEnd, ARenameStormNeverLosesTheNewWallet) {
    TempDir home, stick;
    DriverProcess::Options options;
    options.env = with(minimal_environment(), {{"BRISVANE_HOME", home.path()}, {"BRISVANE_TEST_MOUNT", stick.path()}});
    DriverProcess driver(options);
    const json create = {{"phrase", kPhrase}, {"password", kPassword}, {"mount", stick.path()}, {"recover", true}};
    ASSERT_TRUE(driver.call("create_wallet", create).ok);

    constexpr int kRounds = 6, kBatch = 25, kBatchesAfter = 2;
    int sent = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string before = wallet_id_in(home);
        const int64_t replacing = driver.send("create_wallet", create);
        const std::string answered = "{\"id\":" + std::to_string(replacing) + ",";
        std::vector<int64_t> renames;  // those whose reply is still to be taken
        for (int after = 0; after < kBatchesAfter;) {
            for (int i = 0; i < kBatch; ++i)
                renames.push_back(driver.send("rename_account", {{"index", 0}, {"name", "Name " + std::to_string(sent++)}}));
            DriverReply last = driver.reply(renames.back());
            ASSERT_TRUE(last.ok) << last.error;
            renames.pop_back();
            const auto &lines = driver.transcript();
            if (std::ranges::any_of(lines, [&](const std::string &line) { return line.starts_with(answered); })) ++after;
        }
        DriverReply replaced = driver.reply(replacing);
        ASSERT_TRUE(replaced.ok) << replaced.error;
        for (int64_t id : renames) {
            DriverReply renamed = driver.reply(id);
            ASSERT_TRUE(renamed.ok) << renamed.error;
        }
        // The new wallet's key file is the one on the stick that the vault
        // before the round did not name.
        const std::string after = wallet_id_in(home);
        EXPECT_NE(after, before) << "round " << round << ": the replaced wallet came back";
        EXPECT_TRUE(std::filesystem::exists(stick / (".brisvane/" + after + ".json"))) << "round " << round;
    }
}

}  // namespace
}  // namespace brisvane
