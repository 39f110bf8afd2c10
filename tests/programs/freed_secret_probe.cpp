// Runs one custody operation with known secrets and looks at every heap
// block the program gives back through operator delete: a block that still
// holds one of the secrets (or a text form of it) was released unwiped.
//   freed_secret_probe key-file DIR   write the stick's key file under DIR, read it back
//   freed_secret_probe phrase         normalise a typed phrase and derive its seed
//   freed_secret_probe vault          derive the vault key, seal and open the phrase
//   freed_secret_probe keys           derive an account's keys and addresses
//   freed_secret_probe request        read a command's password from request text
//   freed_secret_probe unknown-name   requests for a command that is in no table
//   freed_secret_probe arguments      an argument object read in part, copied and released
//   freed_secret_probe deep-arguments an argument object 100000 levels deep released on
//                                     a thread with the smallest stack
//   freed_secret_probe sign URL       sign and send an EVM and a Solana transfer through
//                                     the node at URL (its path /refuse refuses the
//                                     broadcast), and have both refused before signing
//   freed_secret_probe confirm URL ID confirm_send of EVM and Solana transfers for
//                                     wallet ID (its key file on BRISVANE_TEST_MOUNT):
//                                     sent, refused by the node, refused before signing
//   freed_secret_probe window-reply   a reply carrying a phrase handed to the window's main
//                                     loop and given, and refused for want of memory at each
//                                     allocation of the hand-over
//   freed_secret_probe driver         serve unlock, lock, create_wallet and generate_phrase
//                                     requests through the driver's own loop, reading fd 0
// Prints one line per secret found in a released block ("left: <what>"); the
// driver run also looks through the memory the process still holds (heap,
// every thread's stack, data), where nothing may be left once the requests
// are answered ("held: <what> <where>"). Then "done".
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "base/base58.hpp"
#include "base/hex.hpp"
#include "service/start_up.hpp"
#include "base/json_read.hpp"
#include "base/secret.hpp"
#include "send/broadcast.hpp"
#include "commands/send.hpp"
#include "driver/driver.hpp"
#include "frame/args.hpp"
#include "frame/frame.hpp"
#include "service/front_door.hpp"
#include "shell/reply_handover.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "vault/key_file.hpp"
#include "vault/vault_key.hpp"

#include "evm_transfer.hpp"
#include "stack_thread.hpp"

namespace {

// What is watched for; fixed storage, since the allocator itself is watched.
struct Watched {
    char what[32];
    unsigned char bytes[128];
    size_t size;
    std::atomic<bool> seen;  // set by whichever thread releases the block
    char held[96];  // where live memory still holds it, empty when nowhere
};
Watched g_watched[16];
// A secret may be added while other threads release blocks: its entry is
// filled in before the count that makes it visible to them.
std::atomic<size_t> g_watched_count = 0;
std::atomic<bool> g_watching = false;

void watch(const char *what, const void *bytes, size_t size) {
    const size_t at = g_watched_count.load(std::memory_order_relaxed);
    Watched &w = g_watched[at];
    std::snprintf(w.what, sizeof w.what, "%s", what);
    w.size = std::min(size, sizeof w.bytes);
    std::memcpy(w.bytes, bytes, w.size);
    w.seen = false;
    g_watched_count.store(at + 1, std::memory_order_release);
}

void watch(const char *what, std::string_view text) { watch(what, text.data(), text.size()); }

// The allocations through operator new still to go before one fails; 0:
// none fails.
std::atomic<int> g_fail_in{0};

void look_at(void *p) {
    if (!g_watching || p == nullptr) return;
    const auto *block = static_cast<const unsigned char *>(p);
    const size_t size = malloc_usable_size(p);
    const size_t count = g_watched_count.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i) {
        Watched &w = g_watched[i];
        if (w.seen || w.size > size) continue;
        if (std::search(block, block + size, w.bytes, w.bytes + w.size) != block + size) w.seen = true;
    }
}

int report() {
    g_watching = false;
    for (size_t i = 0; i < g_watched_count; ++i) {
        if (g_watched[i].seen) std::printf("left: %s\n", g_watched[i].what);
        if (g_watched[i].held[0] != '\0') std::printf("held: %s %s\n", g_watched[i].what, g_watched[i].held);
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

// Looks for every watched secret in the bytes from `low` to `high`.
[[maybe_unused]] void look_through(const unsigned char *low, const unsigned char *high, const char *name) {
    if (high <= low) return;
    for (size_t i = 0; i < g_watched_count; ++i) {
        Watched &w = g_watched[i];
        if (w.held[0] != '\0') continue;
        if (const void *at = ::memmem(low, static_cast<size_t>(high - low), w.bytes, w.size))
            std::snprintf(w.held, sizeof w.held, "at %p in %s", at, name);
    }
}

// Every private writable mapping of the process: the heap, each thread's
// stack, the programs' data. The watch table itself is left out.
void look_through_live_memory() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' shadow and allocator regions are terabytes of
    // reserved address space; their runs check the released blocks only.
    return;
#else
    FILE *maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return;
    const auto *table = reinterpret_cast<const unsigned char *>(g_watched);
    const auto *table_end = table + sizeof g_watched;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long low = 0, high = 0;
        char perms[8] = {};
        int name_at = 0;
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &low, &high, perms, &name_at) < 3) continue;
        if (perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p') continue;
        char name[64];
        std::snprintf(name, sizeof name, "%.*s", static_cast<int>(std::strcspn(line + name_at, "\n")),
                      line + name_at);
        if (name[0] == '\0') std::snprintf(name, sizeof name, "anonymous %lx-%lx", low, high);
        const auto *begin = reinterpret_cast<const unsigned char *>(low);
        const auto *end = reinterpret_cast<const unsigned char *>(high);
        look_through(begin, std::min(end, table), name);
        look_through(std::max(begin, table_end), end, name);
    }
    std::fclose(maps);
#endif
}

constexpr std::string_view kWalletId = "5be1c0dd2a9e4f7183a6d0c4b2e9f715";
constexpr std::string_view kSecretHex = "d3f1a27c9be04856c1d7e2a9f03b6c48a5e19d2f70c83b64e1a9d5c2f7b08e36";

brisvane::StickSecret secret_of(std::string_view hex) {
    brisvane::StickSecret secret;
    const auto bytes = brisvane::hex_decode(hex);
    std::copy(bytes->begin(), bytes->end(), secret.bytes.begin());
    return secret;
}

// Replaces the key file with `text` (built in fixed storage: no heap copy).
bool put_key_text(const std::string &path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return false;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return whole;
}

int key_file(const char *dir) {
    const brisvane::StickSecret secret = secret_of(kSecretHex);
    watch("secret hex", kSecretHex);
    watch("secret bytes", secret.data(), secret.size());
    // A third of the digits: what an error message would repeat of a key
    // file cut short or damaged inside the secret.
    watch("part of the secret hex", kSecretHex.substr(0, 20));
    g_watching = true;
    if (auto written = brisvane::write_key_file(dir, kWalletId, secret); !written) {
        std::printf("write failed: %s\n", written.error().render().c_str());
        return 1;
    }
    if (brisvane::read_key_file(dir, kWalletId) != secret) {
        std::printf("read back failed\n");
        return 1;
    }

    // Damaged files take the reader's fault paths; none of them gives a key.
    const std::string path = brisvane::key_file_path(dir, kWalletId);
    char text[256];
    const int head = std::snprintf(text, sizeof text, "{\n  \"version\": 1,\n  \"wallet_id\": \"%.*s\",\n  \"secret\": \"%.*s",
                                   static_cast<int>(kWalletId.size()), kWalletId.data(),
                                   static_cast<int>(kSecretHex.size()), kSecretHex.data());
    const size_t whole = static_cast<size_t>(head);
    const std::string_view endings[] = {"\"\n}", "\"\n} trailing", "\"\n", "\", 1]", "\\q\"\n}", ""};
    for (std::string_view ending : endings) {
        std::memcpy(text + whole, ending.data(), ending.size());
        const std::string_view damaged(text, whole + ending.size());
        if (!put_key_text(path, ending.empty() ? damaged.substr(0, whole - 30) : damaged)) return 1;
        if (brisvane::read_key_file(dir, kWalletId).has_value() != (ending == endings[0])) {
            std::printf("damaged file read wrongly: %.*s\n", static_cast<int>(ending.size()), ending.data());
            return 1;
        }
    }
    brisvane::wipe(text, sizeof text);
    return report();
}

// Upper case and odd white space, so the typed text differs from its normal form.
constexpr std::string_view kTyped =
    "  Legal WINNER thank year wave sausage worth useful legal winner thank yellow\t";
constexpr std::string_view kNormal =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

// The same words with a last word that breaks the checksum.
constexpr std::string_view kTypedBad =
    "LEGAL winner thank year wave sausage worth useful legal winner thank wrong";
constexpr std::string_view kNormalBad =
    "legal winner thank year wave sausage worth useful legal winner thank wrong";

int phrase() {
    const auto seed = brisvane::bip39_seed(kNormal, "").value();
    watch("normal form", kNormal);
    watch("seed", seed.data(), seed.size());
    watch("refused normal form", kNormalBad);
    watch("short refused phrase", "abandon ability");
    g_watching = true;
    const auto derived = brisvane::phrase_to_seed(kTyped);
    if (!derived || *derived != seed || brisvane::phrase_to_seed(kTypedBad) ||
        brisvane::phrase_to_seed(" Abandon\tABILITY ")) {
        std::printf("seed failed\n");
        return 1;
    }
    return report();
}

int vault() {
    constexpr std::string_view kPassword = "correct horse battery staple 7";
    const brisvane::StickSecret secret = secret_of(kSecretHex);
    brisvane::VaultFile vault;
    vault.wallet_id = kWalletId;
    vault.kdf = {"argon2id", 8, 1, 1, "00112233445566778899aabbccddeeff"};
    const auto key = brisvane::derive_kek(kPassword, vault.kdf, secret, kWalletId);
    if (!key) return 1;
    watch("password", kPassword);
    watch("stick secret", secret.data(), secret.size());
    watch("vault key", key->data(), key->size());
    watch("phrase", kNormal);
    g_watching = true;

    const auto again = brisvane::derive_kek(kPassword, vault.kdf, secret, kWalletId);
    uint8_t nonce[brisvane::kNonceSize] = {7};
    const auto sealed = brisvane::seal_phrase(*again, std::span<const uint8_t, brisvane::kNonceSize>(nonce), kWalletId,
                                              kNormal);
    if (!again || !sealed) return 1;
    vault.nonce = brisvane::hex_encode(nonce);
    vault.ciphertext = brisvane::hex_encode(*sealed);
    brisvane::VaultKey copy = *again;
    const auto opened = brisvane::open_phrase(std::move(copy), vault);
    if (!opened || opened->view() != kNormal) {
        std::printf("open failed\n");
        return 1;
    }
    // The failure paths: another password, and a wallet id the seal was not made for.
    const auto other = brisvane::derive_kek("another password", vault.kdf, secret, kWalletId);
    if (!other) return 1;
    brisvane::VaultFile moved = vault;
    moved.wallet_id[0] = 'f';
    brisvane::VaultKey first = *other, second = *again;
    if (brisvane::open_phrase(std::move(first), vault) || brisvane::open_phrase(std::move(second), moved)) {
        std::printf("a wrong key opened the vault\n");
        return 1;
    }
    return report();
}

int keys() {
    const auto seed = brisvane::bip39_seed(kNormal, "").value();
    const auto evm = brisvane::evm_signing_key(seed, 3);
    const auto sol = brisvane::solana_keypair(seed, 3).value();
    if (!evm) return 1;
    watch("seed", seed.data(), seed.size());
    watch("EVM key", evm->secret.data(), evm->secret.size());
    watch("Solana key", sol.secret.data(), sol.secret.size());
    g_watching = true;
    const auto account = brisvane::make_account(seed, 3, "Account 4");
    if (!account || brisvane::make_account(seed, brisvane::kHardened, "refused")) {
        std::printf("account failed\n");
        return 1;
    }
    return report();
}

// Commands that read their secret argument as the real ones do; what they
// read is checked against g_expected.
std::string_view g_secret_key, g_expected;
bool g_secret_read = false;

brisvane::CommandResult read_secret(brisvane::Call &call) {
    auto secret = call.read(brisvane::arg::secret_text(g_secret_key));
    g_secret_read = secret && std::get<0>(*secret).view() == g_expected;
    return std::string("null");
}

const brisvane::CommandRow kSecretReaders[] = {
    {"unlock", brisvane::Runs::main_thread, read_secret},
    {"create_wallet", brisvane::Runs::main_thread, read_secret},
};

std::string refused_text(brisvane::RequestFault) { return "refused"; }

// Hands `text` to the front door; its one answer, or an error when there is
// not exactly one.
brisvane::Reply through_front_door(brisvane::Service &service, std::string_view text) {
    int answers = 0;
    brisvane::Reply answer;
    brisvane::answer_request(service, text, refused_text, [&](const brisvane::RequestId &, brisvane::Reply reply) {
        ++answers;
        answer = std::move(reply);
    });
    if (answers != 1) return std::unexpected(std::string("not one answer"));
    return answer;
}

// Reads the secret argument `key` of a command from request text as the
// window or the driver receives it, as the command does: once with the
// wiping JSON reader alone, once through the front door that the window and
// the driver share. With `earlier`, the key stands twice, first with that
// value: the last one counts, and the earlier must go as wiped.
bool read_secret_argument(brisvane::Service &service, std::string_view command, std::string_view key,
                          std::string_view value, std::string_view earlier = {}) {
    char first[128] = "";
    if (!earlier.empty())
        std::snprintf(first, sizeof first, R"("%.*s":"%.*s",)", static_cast<int>(key.size()), key.data(),
                      static_cast<int>(earlier.size()), earlier.data());
    char text[256];
    const int length = std::snprintf(text, sizeof text, R"({"id":1,"cmd":"%.*s","args":{%s"%.*s":"%.*s","n":1}})",
                                     static_cast<int>(command.size()), command.data(), first,
                                     static_cast<int>(key.size()), key.data(),
                                     static_cast<int>(value.size()), value.data());
    brisvane::wipe(first, sizeof first);
    const std::string_view whole(text, static_cast<size_t>(length));
    bool read = false;
    {
        auto parsed = brisvane::parse_request_json(whole);
        if (parsed) {
            brisvane::Call call(command, std::move((*parsed->value)["args"]), nullptr);
            auto secret = call.read(brisvane::arg::secret_text(key));
            read = secret && std::get<0>(*secret).view() == value;
        }
    }
    g_secret_key = key;
    g_expected = value;
    g_secret_read = false;
    const bool read_at_front_door = through_front_door(service, whole).has_value() && g_secret_read;
    // A request cut short after its secret.
    const std::string_view cut = whole.substr(0, whole.size() - 9);
    if (brisvane::parse_request_json(cut) || through_front_door(service, cut) != std::unexpected("refused"))
        read = false;
    brisvane::wipe(text, sizeof text);
    return read && read_at_front_door;
}

// Passwords and phrases long and short: 15 bytes or fewer fit inside the
// string object, where no allocator sees them.
int request() {
    constexpr std::string_view kPassword = "request password 0123456789";
    constexpr std::string_view kShortPassword = "Pw5#tiny-pass";
    constexpr std::string_view kShortTyped = "Abandon ABILITY";
    constexpr std::string_view kReplaced = "Replaced#pw-1";
    watch("password", kPassword);
    watch("short password", kShortPassword);
    watch("short phrase", kShortTyped);
    watch("replaced password", kReplaced);
    const auto service = brisvane::make_service_with(kSecretReaders, nullptr);
    g_watching = true;
    if (!read_secret_argument(*service, "unlock", "password", kPassword) ||
        !read_secret_argument(*service, "unlock", "password", kShortPassword) ||
        !read_secret_argument(*service, "create_wallet", "phrase", kShortTyped) ||
        !read_secret_argument(*service, "unlock", "password", kShortPassword, kReplaced)) {
        std::printf("secret not read\n");
        return 1;
    }
    return report();
}

// Requests for a name that is in no table ("Unlock"), carrying a password
// long and short and a phrase one level down: the front door answers that
// the command is not found, and nothing it read is left in a released block.
int unknown_name() {
    constexpr std::string_view kPassword = "unknown name password 0123456789";
    constexpr std::string_view kShortPassword = "Un5#tiny-pass";
    constexpr std::string_view kPhrase = "abandon ability";
    watch("password", kPassword);
    watch("short password", kShortPassword);
    watch("phrase", kPhrase);
    const auto service = brisvane::make_service_with(kSecretReaders, nullptr);
    g_watching = true;
    for (std::string_view password : {kPassword, kShortPassword}) {
        char text[256];
        const int length = std::snprintf(text, sizeof text,
                                         R"({"id":1,"cmd":"Unlock","args":{"password":"%.*s","nested":{"phrase":"%.*s"}}})",
                                         static_cast<int>(password.size()), password.data(),
                                         static_cast<int>(kPhrase.size()), kPhrase.data());
        const brisvane::Reply answer = through_front_door(*service, std::string_view(text, static_cast<size_t>(length)));
        brisvane::wipe(text, sizeof text);
        if (answer != std::unexpected("command Unlock not found")) {
            std::printf("not answered as not found\n");
            return 1;
        }
    }
    return report();
}

// An argument object as a command gets it: one secret read out of it, the
// rest left in it, a copy made and a member of the copy replaced; then all
// of it released.
int arguments() {
    constexpr std::string_view kPassword = "argument password 0123456789abcdef";
    constexpr std::string_view kPhrase = "abandon ability";  // 15 bytes: inside the string object
    constexpr std::string_view kListed = "Listed#pw-1234";
    constexpr std::string_view kUnread = "unread password 0123456789";
    watch("password", kPassword);
    watch("phrase", kPhrase);
    watch("listed", kListed);
    watch("unread", kUnread);
    g_watching = true;
    {
        using brisvane::SecretString;
        brisvane::SecretJson args = {{"password", SecretString(kPassword)},
                                     {"unread", SecretString(kUnread)},
                                     {"nested", {{"phrase", SecretString(kPhrase)}}},
                                     {"list", {SecretString(kListed), 2}}};
        brisvane::Call call("unlock", std::move(args), nullptr);
        auto read = call.read(brisvane::arg::secret_text("password"));
        if (!read || std::get<0>(*read).view() != kPassword) {
            std::printf("secret not read\n");
            return 1;
        }
        brisvane::SecretJson copy = call.args();
        copy["nested"]["phrase"] = nullptr;
        copy["list"][0] = 7;
    }
    return report();
}

// The string of level `level` of the deep object.
brisvane::SecretString deep_phrase(size_t level) {
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%zu", level);
    brisvane::SecretString text("deep phrase ");
    text.append(digits, static_cast<size_t>(length));
    return text;
}

constexpr std::string_view kInnermost = "innermost password 0123456789abcdefghij";

// 100000 arrays, each holding the next; every 1000th holds a string beside
// it. Built and released on the calling thread.
void *deep_arguments_released(void *) {
    constexpr size_t levels = 100'000;
    brisvane::SecretJson args = brisvane::SecretJson::array({brisvane::SecretString(kInnermost)});
    for (size_t level = 1; level < levels; ++level) {
        brisvane::SecretJson outer = brisvane::SecretJson::array();
        outer.push_back(std::move(args));
        if (level % 1000 == 0) outer.push_back(deep_phrase(level));
        args = std::move(outer);
    }
    brisvane::SecretJson object = brisvane::SecretJson::object();
    object["list"] = std::move(args);
    return nullptr;
}

// An argument object built in process may nest deeper than a walk that
// recurses once per level could go on the smallest stack of a thread that
// handles one (2 MiB).
int deep_arguments() {
    watch("innermost", kInnermost);
    watch("level 1000", deep_phrase(1000).view());
    watch("level 50000", deep_phrase(50000).view());
    watch("level 99000", deep_phrase(99000).view());
    g_watching = true;
    pthread_attr_t attr;
    pthread_t thread{};
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, brisvane::kSmallestThreadStack) != 0 ||
        pthread_create(&thread, &attr, deep_arguments_released, nullptr) != 0) {
        std::printf("no thread\n");
        return 1;
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return report();
}

// One transfer of each kind from `account`, prepared as for a review: ETH on
// Sepolia and SOL on Solana Devnet, each to a recipient of its own.
std::pair<brisvane::PreparedSend, brisvane::PreparedSend> transfers_from(uint32_t account,
                                                                         const brisvane::EvmSigningKey &evm,
                                                                         const brisvane::SolanaKeypair &sol) {
    brisvane::EvmAddress recipient;
    recipient.fill(0x33);
    brisvane::PreparedSend evm_send;
    evm_send.network = brisvane::network_by_id("sepolia").value();
    evm_send.tx = brisvane::test_evm_transfer(brisvane::evm_address_from_key(evm).value(), recipient);
    evm_send.account = account;
    brisvane::PreparedSend sol_send;
    sol_send.network = brisvane::network_by_id("solana-devnet").value();
    brisvane::SolanaTx transfer;
    transfer.to.fill(0x44);
    transfer.lamports = 1000000;
    sol_send.tx = transfer;
    sol_send.review.from = brisvane::base58_encode(sol.public_key);
    sol_send.account = account;
    return {evm_send, sol_send};
}

// One transfer of each kind from account 2, sent through the node at `url`:
// signed and accepted, signed and refused by the node, and stopped by the
// sender check before anything is signed.
int sign(std::string_view url) {
    constexpr uint32_t kAccount = 2;
    const auto seed = brisvane::bip39_seed(kNormal, "").value();
    const auto evm = brisvane::evm_signing_key(seed, kAccount);
    const auto sol = brisvane::solana_keypair(seed, kAccount).value();
    if (!evm) return 1;
    auto [evm_send, sol_send] = transfers_from(kAccount, *evm, sol);

    watch("seed", seed.data(), seed.size());
    watch("EVM key", evm->secret.data(), evm->secret.size());
    watch("Solana key", sol.secret.data(), sol.secret.size());
    g_watching = true;

    const std::string accepting(url), refusing = std::string(url) + "refuse";
    for (brisvane::PreparedSend *send : {&evm_send, &sol_send}) {
        send->network.rpc_url = accepting;
        const auto sent = brisvane::send_prepared(*send, seed);
        if (!sent) {
            std::printf("send failed: %s\n", sent.error().render().c_str());
            return 1;
        }
        send->network.rpc_url = refusing;
        if (brisvane::send_prepared(*send, seed)) {
            std::printf("a refused broadcast succeeded\n");
            return 1;
        }
    }
    // Another sender: stopped after the chain check, before signing.
    evm_send.network.rpc_url = sol_send.network.rpc_url = accepting;
    std::get<brisvane::EvmTx>(evm_send.tx).from.fill(0x55);
    sol_send.review.from = "11111111111111111111111111111111";
    for (const brisvane::PreparedSend *send : {&evm_send, &sol_send}) {
        const auto refused = brisvane::send_prepared(*send, seed);
        if (refused || refused.error().render() != "signing key does not match sender") {
            std::printf("the sender check did not refuse\n");
            return 1;
        }
    }
    return report();
}

// The same transfers from account 2, confirmed through confirm_send with
// the session of wallet `wallet_id`: sent, refused by the node, and refused
// by the sender check before signing. The session's seed is wiped at the end.
int confirm(std::string_view url, std::string_view wallet_id) {
    constexpr uint32_t kAccount = 2;
    auto inner = std::make_unique<brisvane::Inner>();
    const auto seed = brisvane::bip39_seed(kNormal, "").value();
    const auto evm = brisvane::evm_signing_key(seed, kAccount);
    const auto sol = brisvane::solana_keypair(seed, kAccount).value();
    if (!evm) return 1;
    auto [evm_send, sol_send] = transfers_from(kAccount, *evm, sol);
    inner->session.lock()->emplace(std::string(wallet_id), seed);

    watch("seed", seed.data(), seed.size());
    watch("EVM key", evm->secret.data(), evm->secret.size());
    watch("Solana key", sol.secret.data(), sol.secret.size());
    g_watching = true;

    uint64_t id = 100;
    const auto confirm_one = [&](brisvane::PreparedSend send, std::string rpc_url) {
        send.network.rpc_url = std::move(rpc_url);
        inner->pending_send.lock()->emplace(brisvane::PendingSend{++id, brisvane::monotonic_now(), std::move(send)});
        return brisvane::confirm_send_blocking(*inner, id);
    };
    const std::string accepting(url), refusing = std::string(url) + "refuse";
    for (const brisvane::PreparedSend *send : {&evm_send, &sol_send}) {
        if (const auto sent = confirm_one(*send, accepting); !sent) {
            std::printf("confirmation failed: %s\n", sent.error().render().c_str());
            return 1;
        }
        if (confirm_one(*send, refusing)) {
            std::printf("a refused broadcast was confirmed\n");
            return 1;
        }
    }
    std::get<brisvane::EvmTx>(evm_send.tx).from.fill(0x55);
    sol_send.review.from = "11111111111111111111111111111111";
    for (const brisvane::PreparedSend *send : {&evm_send, &sol_send}) {
        const auto refused = confirm_one(*send, accepting);
        if (refused || refused.error().render() != "signing key does not match sender") {
            std::printf("the sender check did not refuse\n");
            return 1;
        }
    }
    brisvane::drop_session(*inner->session.lock());
    inner.reset();
    return report();
}

// The wallet the test laid out before starting the probe: this phrase,
// sealed under this password.
constexpr std::string_view kDriverPassword = "Qz7!short-pw";  // 15 bytes or fewer: inside the string
constexpr std::string_view kWrongPassword = "Wx4?wrong-pw";
constexpr std::string_view kShortPhrase = "abandon ability";  // no phrase, but the argument is a secret

// Writes one request line to fd, put together in a stack buffer that is
// wiped once written.
bool send_request(int fd, std::initializer_list<std::string_view> pieces) {
    char line[256];
    size_t size = 0;
    for (std::string_view piece : pieces) {
        if (size + piece.size() + 1 > sizeof line) return false;
        std::memcpy(line + size, piece.data(), piece.size());
        size += piece.size();
    }
    line[size++] = '\n';
    const bool whole = ::write(fd, line, size) == static_cast<ssize_t>(size);
    brisvane::wipe(line, sizeof line);
    return whole;
}

// Reads reply lines until the one with this id; false when none comes in time.
// The replies are read into wiped buffers: one of them carries a new phrase.
bool wait_for_reply(int fd, int id, brisvane::SecretString &pending, brisvane::SecretString &reply) {
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            brisvane::SecretString line(pending.view().substr(0, end));
            pending.erase(0, end + 1);
            if (line.view().starts_with(prefix)) {
                reply = std::move(line);
                return true;
            }
        }
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 60000) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) pending.append(chunk, static_cast<size_t>(n));
        brisvane::wipe(chunk, sizeof chunk);
        if (n <= 0) return false;
    }
}

// The driver's loop on this process's fd 0 and 1 (pipes to this thread),
// with the data folder and stick the test named in the environment.
int driver() {
    int input[2], output[2];
    const int report_fd = ::dup(STDOUT_FILENO);
    if (report_fd < 0 || ::pipe(input) != 0 || ::pipe(output) != 0) return 1;
    if (::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0) return 1;
    ::close(input[0]);
    ::close(output[1]);

    watch("password", kDriverPassword);
    watch("wrong password", kWrongPassword);
    watch("short phrase", kShortPhrase);
    watch("the wallet's phrase", kNormal);
    g_watching = true;

    std::thread serving([] { brisvane::run_driver(); });
    brisvane::SecretString pending, reply;
    const auto exchange = [&](int id, std::initializer_list<std::string_view> request, std::string_view expected) {
        if (!send_request(input[1], request) || !wait_for_reply(output[0], id, pending, reply)) {
            ::dprintf(report_fd, "no reply to request %d\n", id);
            return false;
        }
        if (reply.find(expected) == std::string::npos) {
            ::dprintf(report_fd, "unexpected reply: %s\n", reply.c_str());
            return false;
        }
        return true;
    };
    // A line shorter than the one before it follows every secret.
    const bool answered =
        exchange(1, {R"({"id":1,"cmd":"unlock","args":{"password":")", kWrongPassword, R"("}})"},
                 R"("err":"Wrong password")") &&
        exchange(2, {R"({"id":2,"cmd":"unlock","args":{"password":")", kDriverPassword, R"("}})"},
                 R"("unlocked":true)") &&
        exchange(3, {R"({"id":3,"cmd":"lock"})"}, R"("unlocked":false)") &&
        exchange(4, {R"({"id":4,"cmd":"create_wallet","args":{"mount":"/","recover":true,"password":")",
                     kDriverPassword, R"(","phrase":")", kShortPhrase, R"("}})"},
                 R"("err":"invalid recovery phrase)") &&
        exchange(5, {R"({"id":5,"cmd":"generate_phrase","args":{"words":12}})"}, R"({"id":5,"ok":")");
    if (!answered) std::_Exit(1);
    // A new phrase is known only once it has come back: from here on, what
    // the driver leaves of it is looked for. Its last six words are watched,
    // a run no allocator's bookkeeping at the start of a released block
    // overwrites.
    const std::string_view words = reply.view().substr(14, reply.size() - 16);
    size_t last_six = words.size();
    for (int spaces = 0; spaces < 6 && last_six != std::string_view::npos; ++spaces)
        last_six = words.rfind(' ', last_six - 1);
    if (last_six == std::string_view::npos) std::_Exit(1);
    watch("the generated phrase", words.substr(last_six + 1));
    // This side's copies: the reply, and what the line's reading moved
    // along the pending buffer.
    brisvane::wipe(reply.data(), reply.capacity());
    brisvane::wipe(pending.data(), pending.capacity());
    // Its answer comes once the driver is done with the line before.
    if (!exchange(6, {R"({"id":6,"cmd":"get_status"})"}, R"("ok":)")) std::_Exit(1);
    // The driver now waits for its next line.
    look_through_live_memory();
    ::close(input[1]);
    serving.join();
    if (::dup2(report_fd, STDOUT_FILENO) < 0) return 1;
    report();
    // The stick watch never stops; leave without waiting for it.
    std::_Exit(0);
}

}  // namespace

// Every non-aligned form of the global allocation functions, so that each
// block is looked at before it goes back to malloc. None is inlined: the
// compiler would then see malloc() met by operator delete, or operator new
// by free(), and take the pairs for mismatched, though this file replaces
// them all together.
[[gnu::noinline]] void *operator new(size_t size) {
    if (g_fail_in.load() > 0 && g_fail_in.fetch_sub(1) == 1) throw std::bad_alloc();
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t size) { return ::operator new(size); }
[[gnu::noinline]] void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void operator delete(void *p) noexcept {
    look_at(p);
    std::free(p);
}
void operator delete[](void *p) noexcept { ::operator delete(p); }
void operator delete(void *p, size_t) noexcept { ::operator delete(p); }
void operator delete[](void *p, size_t) noexcept { ::operator delete(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { ::operator delete(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { ::operator delete(p); }

namespace {

// A reply carrying a phrase on its way to the window's main loop: given, and
// refused at each allocation the hand-over makes. A long phrase has a block
// of its own; a short reply lives inside the string object, and so in
// whatever block holds that.
int window_reply() {
    constexpr std::string_view kPhrase =
        "legal winner thank year wave sausage worth useful legal winner thank yellow";
    constexpr std::string_view kShort = "Short#reply-12";
    watch("reply phrase", kPhrase);
    watch("short reply", kShort);
    g_watching = true;
    int refused = 0;
    for (std::string_view text : {kPhrase, kShort}) {
        for (int fail_at = 0; fail_at <= 3; ++fail_at) {
            brisvane::Reply reply{std::string(text)};
            std::unique_ptr<brisvane::MainWork> queued;
            g_fail_in = fail_at;
            try {
                brisvane::hand_over_reply(
                    std::move(reply), [](const brisvane::Reply &) {},
                    [&queued](std::unique_ptr<brisvane::MainWork> work) noexcept { queued = std::move(work); });
            } catch (const std::bad_alloc &) {
                ++refused;
            }
            g_fail_in = 0;
            // The main loop gives it and lets the work go.
            if (queued) (*queued)();
            queued.reset();
        }
    }
    // Each allocation of the hand-over failed once for each reply.
    if (refused != 6) std::printf("refused %d times, not 6\n", refused);
    return report();
}

}  // namespace

int main(int argc, char **argv) {
    brisvane::set_up_libraries_or_exit(brisvane::ProgramName::driver);
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "key-file" && argc > 2) return key_file(argv[2]);
    if (mode == "phrase") return phrase();
    if (mode == "vault") return vault();
    if (mode == "keys") return keys();
    if (mode == "request") return request();
    if (mode == "unknown-name") return unknown_name();
    if (mode == "arguments") return arguments();
    if (mode == "deep-arguments") return deep_arguments();
    if (mode == "sign" && argc > 2) return sign(argv[2]);
    if (mode == "confirm" && argc > 3) return confirm(argv[2], argv[3]);
    if (mode == "driver") return driver();
    if (mode == "window-reply") return window_reply();
    std::fprintf(stderr,
                 "usage: freed_secret_probe key-file DIR | phrase | vault | keys | request | unknown-name | arguments"
                 " | deep-arguments | sign URL | confirm URL ID | driver | window-reply\n");
    return 2;
}
