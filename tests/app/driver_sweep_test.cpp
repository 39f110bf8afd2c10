// Memory running out at every point of every command's way, through the real
// driver with the failing malloc preloaded (tests/preload), each command in
// its real situation: a wallet on disk and its stick in, unlocked first where
// the command needs it, the commands that read a node against the test nodes.
// The allocations fail only from the command's own request on: one, three,
// or all of them from some point, the points being every one of the first
// fifty and then spread evenly to the request's last. After the command, the
// script asks more (an unlock with the right password, the status), so that a
// fault the failure left behind shows.
//
// A run passes when every request is answered exactly once and the driver
// ends with 0, or when it ends as the driver's header says (one line,
// "brisvane-driver: out of memory", exit code 70): never by a signal, never
// "terminate called", never a hang. Besides: an "ok" answer is the one the
// command gives without failures (a new phrase: one whose checksum is right;
// a send: one its node holds); a failure leaves what outlives the run as it
// was (the vault, the settings, the sender's transactions on the node),
// unless it says the transfer may have been sent: a failure answered for a
// change that was made would be made again; with few failures, an unlock
// with the right password after them succeeds; no answer shows a request
// sent to a node other than the configured one.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "base/random.hpp"
#include "failing_driver.hpp"
#include "keys/phrase.hpp"
#include "networks/networks.hpp"
#include "peers.hpp"
#include "recovery_phrases.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "vault/vault_file.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

bool sanitized() { return std::getenv("BRISVANE_SANITIZED") != nullptr; }

const std::string kPassword = "a password of the sweep";
const std::string kSender = abandon_about().account(0).evm;
const std::string kRecipient = abandon_about().account(1).evm;
const std::string kSolSender = abandon_about().account(0).sol;
const std::string kSolRecipient = abandon_about().account(1).sol;

// Every point up to this one is swept, then this many more spread evenly to
// the request's last allocation.
constexpr size_t kEveryPointUpTo = 50;
constexpr size_t kSpreadPoints = 16;
// Drivers run at once, and how long a run may take on a loaded machine.
constexpr size_t kDriversAtOnce = 8;
// The account a run sends from: 0 for a run on its own, and one of its own
// for each driver at once, so that what a run left on a node is its own.
constexpr uint32_t kFirstWorkerSender = 2;
constexpr uint32_t kAccounts = kFirstWorkerSender + kDriversAtOnce;
constexpr auto kRunTimeLimit = std::chrono::seconds(120);
// Faults reported in full per case; the rest are counted.
constexpr size_t kFaultsShown = 5;

// ---- the places each run starts from

// Account `index` of the sweep's wallet, as the wallet derives it.
const AccountMeta &wallet_account(uint32_t index) {
    static const std::vector<AccountMeta> accounts = [] {
        std::vector<AccountMeta> all;
        for (uint32_t i = 0; i < kAccounts; ++i)
            all.push_back(account_of(abandon_about().phrase, i, "Account " + std::to_string(i + 1)));
        return all;
    }();
    return accounts.at(index);
}

// A wallet sealed once that every run copies: its data folder with
// vault.json (accounts 0 to kAccounts - 1), and its stick with the key file.
// The key costs are the smallest an import accepts.
struct WalletTemplate {
    TempDir home;
    TempDir stick;
    std::string vault_text;

    WalletTemplate() {
        ScopedEnv data_folder("BRISVANE_HOME", home.path());
        const KdfParams kdf{"argon2id", 8192, 1, 1, hex_encode(random_bytes<16>().span())};
        VaultFile vault = save_test_vault(abandon_about().phrase, kPassword, stick.path(), kdf);
        for (uint32_t i = 1; i < kAccounts; ++i)
            vault.accounts.push_back(wallet_account(i));
        const auto saved = save_vault(vault);
        EXPECT_TRUE(saved.has_value()) << saved.error().render();
        vault_text = read_test_file(home / "vault.json");
    }
};

const WalletTemplate &wallet_template() {
    static const WalletTemplate made;
    return made;
}

// What a run's data folder holds at start.
enum class Home { wallet, stick_only };

struct RunPlaces {
    TempDir home;
    TempDir stick;
    uint32_t sender = 0;  // the account a send goes from

    explicit RunPlaces(Home kind, uint32_t sending_account = 0) : sender(sending_account) {
        namespace fs = std::filesystem;
        const auto copy = fs::copy_options::recursive;
        fs::copy(wallet_template().stick.path(), stick.path(), copy);
        if (kind == Home::wallet) fs::copy(wallet_template().home.path(), home.path(), copy);
    }
};

// ---- the test nodes, started once per test program on first use

enum class Node { none, evm, solana };

struct Nodes {
    std::unique_ptr<PeerProcess> evm;
    std::unique_ptr<PeerProcess> solana;
    std::string token;  // the standard ERC-20 on the EVM node
};

Nodes &nodes() {
    static Nodes started;
    return started;
}

// Starts the node the row reads, funds the wallet's account 0 there; false
// (the test failed) when it cannot.
bool node_ready(Node node) {
    Nodes &all = nodes();
    if (node == Node::evm && !all.evm) {
        all.evm = std::make_unique<PeerProcess>(start_evm_node());
        if (!all.evm->ready()) {
            ADD_FAILURE() << all.evm->failure();
            return false;
        }
        all.token = lowercase(all.evm->info()["token"].get<std::string>());
        const RpcReply minted = evm_mint(*all.evm, lowercase(kSender), wei(1000));
        if (!minted.ok) {
            ADD_FAILURE() << minted.failure;
            return false;
        }
        for (uint32_t i = 0; i < kAccounts; ++i) {
            const RpcReply funded = evm_set_balance(*all.evm, lowercase(wallet_account(i).evm), wei(1000));
            if (!funded.ok) {
                ADD_FAILURE() << funded.failure;
                return false;
            }
        }
    }
    if (node == Node::solana && !all.solana) {
        all.solana = std::make_unique<PeerProcess>(start_solana_node());
        if (!all.solana->ready()) {
            ADD_FAILURE() << all.solana->failure();
            return false;
        }
        for (uint32_t i = 0; i < kAccounts; ++i) {
            const RpcReply funded = solana_airdrop(*all.solana, wallet_account(i).sol, 100'000'000'000);
            if (!funded.ok) {
                ADD_FAILURE() << funded.failure;
                return false;
            }
        }
    }
    if (node == Node::evm) return all.evm->ready();
    if (node == Node::solana) return all.solana->ready();
    return true;
}

// ---- the rows: each command in its situation

json request(std::string_view cmd, json args = json::object()) { return {{"cmd", cmd}, {"args", std::move(args)}}; }

ScriptStep fixed(json line) {
    return [line = std::move(line)](const std::vector<json> &) { return line; };
}

const ScriptStep kUnlock = fixed(request("unlock", {{"password", kPassword}}));
const ScriptStep kWrongUnlock = fixed(request("unlock", {{"password", "not the password of the sweep"}}));
const ScriptStep kStatus = fixed(request("get_status"));

// How a swept command's "ok" answer is judged.
enum class Okay {
    same,    // as without failures, the run's folders aside
    review,  // as without failures, its review id and its fee aside (an
             // EVM fee takes a tip of its own when the node's cannot be had)
    phrase,  // a phrase with a right checksum
    sent,    // a transaction hash
};

struct Script {
    std::vector<ScriptStep> before;  // answered "ok" before anything fails
    ScriptStep swept;
};

struct SweptRow {
    std::string_view name;
    Node node = Node::none;
    Home home = Home::wallet;
    Okay okay = Okay::same;
    Script (*script)(const RunPlaces &places) = nullptr;
    // Armed as the driver's main begins rather than at the command's line:
    // the start is swept too.
    bool from_start = false;
};

void PrintTo(const SweptRow &row, std::ostream *out) { *out << row.name; }

json balances_on(std::string_view network) { return request("get_balances", {{"network", network}, {"account", 0}}); }

json send_on(std::string_view network, uint32_t account = 0) {
    if (network == "sepolia")
        return request("prepare_send",
                       {{"network", network}, {"account", account}, {"to", kRecipient}, {"amount", "0.001"}});
    return request("prepare_send",
                   {{"network", network}, {"account", account}, {"to", kSolRecipient}, {"amount", "0.01"}});
}

// Confirms the review the step before was answered with.
ScriptStep confirm_last_review() {
    return [](const std::vector<json> &answers) {
        const json &review = answers.back();
        return request("confirm_send", {{"id", review.contains("ok") ? review["ok"]["id"] : json(0)}});
    };
}

const SweptRow kRows[] = {
    {"start", Node::none, Home::wallet, Okay::same, [](const RunPlaces &) { return Script{{}, kStatus}; }, true},
    {"get_status", Node::none, Home::wallet, Okay::same, [](const RunPlaces &) { return Script{{}, kStatus}; }},
    {"lock", Node::none, Home::wallet, Okay::same,
     [](const RunPlaces &) { return Script{{kUnlock}, fixed(request("lock"))}; }},
    {"cancel_send", Node::none, Home::wallet, Okay::same,
     [](const RunPlaces &) { return Script{{}, fixed(request("cancel_send"))}; }},
    {"list_volumes", Node::none, Home::wallet, Okay::same,
     [](const RunPlaces &) { return Script{{}, fixed(request("list_volumes"))}; }},
    {"get_networks", Node::none, Home::wallet, Okay::same,
     [](const RunPlaces &) { return Script{{}, fixed(request("get_networks"))}; }},
    {"generate_phrase", Node::none, Home::wallet, Okay::phrase,
     [](const RunPlaces &) { return Script{{}, fixed(request("generate_phrase", {{"words", 24}}))}; }},
    {"create_wallet", Node::none, Home::wallet, Okay::same,
     [](const RunPlaces &places) {
         return Script{{}, fixed(request("create_wallet", {{"phrase", abandon_about().phrase},
                                                           {"password", kPassword},
                                                           {"mount", places.stick.path()},
                                                           {"recover", true}}))};
     }},
    {"unlock", Node::none, Home::wallet, Okay::same, [](const RunPlaces &) { return Script{{}, kUnlock}; }},
    {"import_vault", Node::none, Home::stick_only, Okay::same,
     [](const RunPlaces &) {
         return Script{{}, fixed(request("import_vault", {{"json", wallet_template().vault_text}}))};
     }},
    {"add_account", Node::none, Home::wallet, Okay::same,
     [](const RunPlaces &) { return Script{{kUnlock}, fixed(request("add_account", {{"name", "Savings"}}))}; }},
    {"rename_account", Node::none, Home::wallet, Okay::same,
     [](const RunPlaces &) {
         return Script{{}, fixed(request("rename_account", {{"index", 0}, {"name", "Main"}}))};
     }},
    {"get_balances_sepolia", Node::evm, Home::wallet, Okay::same,
     [](const RunPlaces &) { return Script{{}, fixed(balances_on("sepolia"))}; }},
    {"get_balances_solana", Node::solana, Home::wallet, Okay::same,
     [](const RunPlaces &) { return Script{{}, fixed(balances_on("solana-devnet"))}; }},
    {"add_token", Node::evm, Home::wallet, Okay::same,
     [](const RunPlaces &) {
         return Script{{}, fixed(request("add_token", {{"network", "sepolia"}, {"address", nodes().token}}))};
     }},
    {"prepare_send_sepolia", Node::evm, Home::wallet, Okay::review,
     [](const RunPlaces &) { return Script{{}, fixed(send_on("sepolia"))}; }},
    {"prepare_send_solana", Node::solana, Home::wallet, Okay::review,
     [](const RunPlaces &) { return Script{{}, fixed(send_on("solana-devnet"))}; }},
    {"confirm_send_sepolia", Node::evm, Home::wallet, Okay::sent,
     [](const RunPlaces &places) {
         return Script{{kUnlock, fixed(send_on("sepolia", places.sender))}, confirm_last_review()};
     }},
    {"confirm_send_solana", Node::solana, Home::wallet, Okay::sent,
     [](const RunPlaces &places) {
         return Script{{kUnlock, fixed(send_on("solana-devnet", places.sender))}, confirm_last_review()};
     }},
    // No such command: the front door answers it.
    {"get_accounts", Node::none, Home::wallet, Okay::same,
     [](const RunPlaces &) { return Script{{}, fixed(request("get_accounts"))}; }},
};

// What the script asks after the swept request. After an unlock, first the
// status (nothing on the pool runs in between), then a wrong password, whose
// unlock starts a pool thread and must change nothing. Then the right
// password, once more than allocations fail in a row: a request that meets
// a failure as it arrives may take no more than that one, so the failures
// may reach as many requests as there are of them. Then the status.
std::vector<ScriptStep> after_steps(const SweptRow &row, size_t in_a_row) {
    std::vector<ScriptStep> steps;
    if (row.name == "unlock") steps = {kStatus, kWrongUnlock, kStatus};
    for (size_t i = 0; i < std::max<size_t>(in_a_row, 1) + 1; ++i) steps.push_back(kUnlock);
    steps.push_back(kStatus);
    return steps;
}

// ---- judging a run

// The run's folders written as "<home>" and "<stick>".
std::string without_places(std::string text, const RunPlaces &places) {
    for (const auto &[path, name] : {std::pair{places.home.path(), "<home>"}, std::pair{places.stick.path(), "<stick>"}})
        for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), name);
    return text;
}

// The words of a phrase; whether they are English BIP-39 words whose last
// bits are the first bits of the SHA-256 of the rest, hashed here.
bool phrase_checksum_holds(const std::string &phrase) {
    std::vector<size_t> indices;
    std::istringstream words(phrase);
    for (std::string word; words >> word;) {
        const auto found = std::ranges::find(kBip39EnglishWords, word);
        if (found == kBip39EnglishWords.end()) return false;
        indices.push_back(static_cast<size_t>(found - kBip39EnglishWords.begin()));
    }
    if (indices.size() != 12 && indices.size() != 24) return false;
    const size_t bits = indices.size() * 11, checksum_bits = bits / 33, entropy_bytes = (bits - checksum_bits) / 8;
    std::vector<unsigned char> all((bits + 7) / 8, 0);
    for (size_t i = 0; i < bits; ++i)
        if ((indices[i / 11] >> (10 - i % 11)) & 1) all[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (EVP_Digest(all.data(), entropy_bytes, digest, &digest_size, EVP_sha256(), nullptr) != 1 || digest_size != 32) {
        ADD_FAILURE() << "SHA-256 failed in the test";
        return false;
    }
    for (size_t i = 0; i < checksum_bits; ++i) {
        const size_t at = entropy_bytes * 8 + i;
        const bool given = (all[at / 8] >> (7 - at % 8)) & 1;
        const bool hashed = (digest[i / 8] >> (7 - i % 8)) & 1;
        if (given != hashed) return false;
    }
    return true;
}

// The hosts of the networks' own endpoints: no run may name one.
std::vector<std::string> public_hosts() {
    std::vector<std::string> hosts;
    const auto all = networks();
    EXPECT_TRUE(all.has_value());
    for (const Network &network : all.value_or(std::vector<Network>{})) {
        std::string host = network.rpc_url.substr(network.rpc_url.find("://") + 3);
        hosts.push_back(host.substr(0, host.find_first_of(":/")));
    }
    return hosts;
}

// What outlives a run: the data folder's files, and the sending account's
// transactions as its node counts them (an EVM account's nonce, pending ones
// included; a Solana account's balance).
struct Lasting {
    std::optional<std::string> vault;
    std::optional<std::string> settings;
    json sender_on_node;
    bool operator==(const Lasting &) const = default;
};

std::optional<std::string> file_text(const std::filesystem::path &path) {
    if (!std::filesystem::exists(path)) return std::nullopt;
    return read_test_file(path);
}

Lasting lasting_of(const SweptRow &row, const RunPlaces &places) {
    Lasting lasting{file_text(places.home / "vault.json"), file_text(places.home / "settings.json"), nullptr};
    const AccountMeta &sender = wallet_account(places.sender);
    if (row.node == Node::evm && nodes().evm) {
        const RpcReply count =
            rpc_call(nodes().evm->url(), "eth_getTransactionCount", json::array({lowercase(sender.evm), "pending"}));
        EXPECT_TRUE(count.ok) << count.failure;
        lasting.sender_on_node = count.result;
    }
    if (row.node == Node::solana && nodes().solana) {
        const RpcReply balance = rpc_call(nodes().solana->url(), "getBalance", json::array({sender.sol}));
        EXPECT_TRUE(balance.ok) << balance.failure;
        lasting.sender_on_node = balance.ok ? balance.result["value"] : json();
    }
    return lasting;
}

// A failure that says the transfer may have reached its node.
bool may_have_been_sent(const json &answer) {
    return answer.is_object() && answer.contains("err") && answer["err"].is_string() &&
           answer["err"].get<std::string>().find(". It may have been sent: check ") != std::string::npos;
}

struct Baseline {
    std::string swept_answer;  // the swept request's answer without failures
    size_t allocations = 0;    // what it took
};

bool ok_answer(const json &answer) { return answer.is_object() && answer.contains("ok"); }
bool out_of_memory(const json &answer) {
    return answer.is_object() && answer.contains("err") && answer["err"] == "out of memory";
}

// A swept "ok" answer as it is compared: the run's folders aside, and a
// review's id, which is new each time, and its fee.
std::string comparable(const SweptRow &row, const json &answer, const RunPlaces &places) {
    if (!ok_answer(answer)) return answer.dump();
    json copy = answer;
    if (row.okay == Okay::review && copy["ok"].is_object() && copy["ok"]["review"].is_object()) {
        copy["ok"].erase("id");
        copy["ok"]["review"].erase("fee");
    }
    copy.erase("id");
    return without_places(copy.dump(), places);
}

std::optional<std::string> fault_of(const SweptRow &row, const ScriptedRun &run, const RunPlaces &places,
                                    const Baseline &baseline, bool few, size_t swept, const Lasting &lasting_before,
                                    const Lasting &lasting_after) {
    if (auto fault = ending_fault(run)) return fault;
    const auto told = [&](const std::string &what) {
        std::ostringstream out;
        out << what;
        for (size_t i = 0; i < run.sent.size(); ++i)
            out << "\n  > " << without_places(run.sent[i], places).substr(0, 200) << "\n  < "
                << without_places(run.answer_lines[i], places).substr(0, 300);
        return out.str();
    };
    // Only the test nodes, on 127.0.0.1, may be named (the system's name
    // lookup may fail for want of memory too).
    for (const std::string &line : run.answer_lines) {
        for (size_t at = 0; (at = line.find("resolve host: ", at)) != std::string::npos; ++at)
            if (line.compare(at + 14, 10, "127.0.0.1)") != 0) return told("a request went to another host");
        for (const std::string &host : public_hosts())
            if (line.find(host) != std::string::npos) return told("a request went to " + host);
    }
    for (size_t i = 0; i < swept && i < run.answers.size(); ++i)
        if (!ok_answer(run.answers[i])) return told("a request before the failures was refused");
    if (run.answers.size() > swept && ok_answer(run.answers[swept])) {
        const json &answer = run.answers[swept];
        switch (row.okay) {
        case Okay::same:
        case Okay::review:
            if (comparable(row, answer, places) != baseline.swept_answer)
                return told("a wrong \"ok\"; without failures: " + baseline.swept_answer);
            break;
        case Okay::phrase:
            if (!answer["ok"].is_string() || !phrase_checksum_holds(answer["ok"].get<std::string>()))
                return told("a phrase with a wrong checksum");
            break;
        case Okay::sent:
            if (!answer["ok"].is_object() || !answer["ok"].contains("hash")) return told("a send without a hash");
            if (lasting_after.sender_on_node == lasting_before.sender_on_node)
                return told("a send answered \"ok\" that its node does not hold");
            break;
        }
    }
    // A failure means nothing was done: what outlives the run is as it was.
    if (run.answers.size() > swept && run.answers[swept].is_object() && run.answers[swept].contains("err") &&
        !may_have_been_sent(run.answers[swept]) && lasting_after != lasting_before) {
        std::string changed;
        if (lasting_after.vault != lasting_before.vault) changed += " vault.json";
        if (lasting_after.settings != lasting_before.settings) changed += " settings.json";
        if (lasting_after.sender_on_node != lasting_before.sender_on_node)
            changed += " the sender on its node (" + lasting_before.sender_on_node.dump() + " then " +
                       lasting_after.sender_on_node.dump() + ")";
        return told("a failure answered for a change that was made:" + changed);
    }
    const std::vector<json> after(run.answers.begin() + std::min(run.answers.size(), swept + 1), run.answers.end());
    if (row.name == "unlock") {
        // A status before and after the wrong password: the lock state they
        // show is the same, or an unlock answered before ran after all.
        if (after.size() >= 3 && ok_answer(after[0]) && ok_answer(after[2]) &&
            after[0]["ok"]["unlocked"] != after[2]["ok"]["unlocked"])
            return told("a wrong password changed the lock state: an unlock answered before ran later");
        if (!after.empty() && ok_answer(run.answers[swept]) && ok_answer(after[0]) && after[0]["ok"]["unlocked"] != true)
            return told("locked after an unlock answered \"ok\"");
    }
    // With a few failures, an unlock with the right password after them
    // succeeds, where there is a wallet to unlock.
    const bool driver_went_on = run.status && run.status->exited && run.status->code == 0;
    const bool wallet_there = std::filesystem::exists(places.home / "vault.json");
    if (few && driver_went_on && wallet_there && after.size() >= 2) {
        const json &last_unlock = after[after.size() - 2];
        if (!ok_answer(last_unlock) || last_unlock["ok"]["unlocked"] != true)
            return told("the right password did not unlock after the failures");
        if (!ok_answer(after.back()) || after.back()["ok"]["unlocked"] != true)
            return told("the status after the failures is not unlocked");
    }
    return std::nullopt;
}

// ---- the sweep

Environment run_environment(const RunPlaces &places) {
    Environment env = with(minimal_environment(),
                           {{"BRISVANE_HOME", places.home.path()}, {"BRISVANE_TEST_MOUNT", places.stick.path()}});
    if (nodes().evm) env["BRISVANE_RPC_SEPOLIA"] = nodes().evm->url();
    if (nodes().solana) env["BRISVANE_RPC_SOLANA_DEVNET"] = nodes().solana->url();
    return env;
}

struct RunResult {
    ScriptedRun run;
    std::optional<std::string> fault;  // judged against a baseline
    std::string swept_answer;          // comparable(), when the swept request was answered
};

// One run of the row with the failures given (none without `from`), its
// sends from the account given.
RunResult run_row(const SweptRow &row, std::optional<size_t> from, size_t count, const Baseline *baseline,
                  uint32_t sender = 0) {
    RunPlaces places(row.home, sender);
    const Script script = row.script(places);
    std::vector<ScriptStep> steps = script.before;
    steps.push_back(script.swept);
    for (ScriptStep &step : after_steps(row, count)) steps.push_back(std::move(step));
    ScriptedFailure failure;
    failure.arm_at_read = row.from_start ? 0 : script.before.size() + 1;
    failure.from = from;
    failure.count = count;
    RunResult result;
    const Lasting before = lasting_of(row, places);
    result.run = run_script(run_environment(places), steps, failure, Clock::now() + kRunTimeLimit);
    const Lasting after = lasting_of(row, places);
    if (result.run.answers.size() > script.before.size())
        result.swept_answer = comparable(row, result.run.answers[script.before.size()], places);
    if (baseline != nullptr)
        result.fault =
            fault_of(row, result.run, places, *baseline, count != 0, script.before.size(), before, after);
    return result;
}

// Every point of the first kEveryPointUpTo, then kSpreadPoints more spread
// evenly to the last allocation.
std::vector<size_t> swept_points(size_t total) {
    std::vector<size_t> points;
    for (size_t point = 1; point <= std::min(total, kEveryPointUpTo); ++point) points.push_back(point);
    if (total > kEveryPointUpTo)
        for (size_t k = 1; k <= kSpreadPoints; ++k) {
            const size_t point = kEveryPointUpTo + (total - kEveryPointUpTo) * k / kSpreadPoints;
            if (point > points.back()) points.push_back(point);
        }
    return points;
}

class DriverSweep : public testing::TestWithParam<std::tuple<SweptRow, size_t>> {};

TEST_P(DriverSweep, EveryRunEndsPlainlyOrAnswersEachRequestOnceAndRight) {
    if (sanitized()) GTEST_SKIP() << "a preloaded malloc cannot stand beside the sanitizers' own allocators";
    const auto &[row, in_a_row] = GetParam();
    ASSERT_TRUE(node_ready(row.node));

    // Without failures: the answer to compare with, and how many allocations
    // the command takes (for the start, the start and the first request).
    RunResult unfailed = run_row(row, std::nullopt, 0, nullptr);
    ASSERT_FALSE(ending_fault(unfailed.run)) << *ending_fault(unfailed.run);
    const size_t before = row.script(RunPlaces(row.home)).before.size();
    ASSERT_GT(unfailed.run.answers.size(), before);
    for (size_t i = 0; i < before; ++i) ASSERT_TRUE(ok_answer(unfailed.run.answers[i])) << unfailed.run.answer_lines[i];
    // Answered as the command answers (an unknown one with its error).
    ASSERT_EQ(ok_answer(unfailed.run.answers[before]), row.name != "get_accounts") << unfailed.run.answer_lines[before];
    ASSERT_GE(unfailed.run.allocations.size(), row.from_start ? 2u : 1u);
    Baseline baseline{unfailed.swept_answer, unfailed.run.allocations[row.from_start ? 1 : 0]};
    const std::vector<size_t> points = swept_points(baseline.allocations);

    std::atomic<size_t> next = 0;
    std::mutex mutex;
    std::vector<std::pair<size_t, std::string>> faults;
    size_t answered_out_of_memory = 0, ended_plainly = 0;
    const auto work = [&](uint32_t sender) {
        for (size_t i; (i = next++) < points.size();) {
            RunResult result = run_row(row, points[i], in_a_row, &baseline, sender);
            std::lock_guard guard(mutex);
            if (result.fault) faults.emplace_back(points[i], std::move(*result.fault));
            if (std::ranges::any_of(result.run.answers, out_of_memory)) ++answered_out_of_memory;
            if (result.run.status && result.run.status->exited && result.run.status->code != 0) ++ended_plainly;
        }
    };
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < kDriversAtOnce; ++t) workers.emplace_back(work, kFirstWorkerSender + t);
    for (std::thread &worker : workers) worker.join();

    std::ranges::sort(faults);
    const std::string mode = in_a_row == 0 ? std::string("all") : std::to_string(in_a_row) + " in a row";
    for (size_t i = 0; i < faults.size() && i < kFaultsShown; ++i)
        ADD_FAILURE() << row.name << ", allocations failing from number " << faults[i].first << ", " << mode << ": "
                      << faults[i].second;
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << points.size() << " runs went wrong (of "
                                << baseline.allocations << " allocations)";
    // The failures reached the command's way.
    EXPECT_GT(answered_out_of_memory + ended_plainly, 0u);
    RecordProperty("runs", static_cast<int>(points.size()));
}

INSTANTIATE_TEST_SUITE_P(Driver, DriverSweep, testing::Combine(testing::ValuesIn(kRows), testing::Values(size_t{1}, size_t{3}, size_t{0})),
                         [](const testing::TestParamInfo<DriverSweep::ParamType> &swept) {
                             const size_t in_a_row = std::get<1>(swept.param);
                             return std::string(std::get<0>(swept.param).name) + "_" +
                                    (in_a_row == 0 ? std::string("all") : std::to_string(in_a_row) + "_in_a_row");
                         });

}  // namespace
}  // namespace brisvane
