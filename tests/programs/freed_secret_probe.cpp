// Runs one custody operation with known secrets and looks at every heap
// block the program gives back through operator delete: a block that still
// holds one of the secrets (or a text form of it) was released unwiped.
//   freed_secret_probe key-file DIR   write the stick's key file under DIR, read it back
//   freed_secret_probe phrase         normalise a typed phrase and derive its seed
//   freed_secret_probe vault          derive the vault key, seal and open the phrase
//   freed_secret_probe keys           derive an account's keys and addresses
//   freed_secret_probe request        read a command's password from request text
//   freed_secret_probe sign URL       sign and send an EVM and a Solana transfer through
//                                     the node at URL (its path /refuse refuses the
//                                     broadcast), and have both refused before signing
// Prints one line per secret found in a released block ("left: <what>"),
// then "done".
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/base58.hpp"
#include "base/hex.hpp"
#include "base/json_read.hpp"
#include "chain/broadcast.hpp"
#include "frame/args.hpp"
#include "frame/frame.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "vault/key_file.hpp"
#include "vault/vault_key.hpp"

namespace {

// What is watched for; fixed storage, since the allocator itself is watched.
struct Watched {
    char what[32];
    unsigned char bytes[128];
    size_t size;
    bool seen;
};
Watched g_watched[16];
size_t g_watched_count = 0;
bool g_watching = false;

void watch(const char *what, const void *bytes, size_t size) {
    Watched &w = g_watched[g_watched_count++];
    std::snprintf(w.what, sizeof w.what, "%s", what);
    w.size = std::min(size, sizeof w.bytes);
    std::memcpy(w.bytes, bytes, w.size);
    w.seen = false;
}

void watch(const char *what, std::string_view text) { watch(what, text.data(), text.size()); }

void look_at(void *p) {
    if (!g_watching || p == nullptr) return;
    const auto *block = static_cast<const unsigned char *>(p);
    const size_t size = malloc_usable_size(p);
    for (size_t i = 0; i < g_watched_count; ++i) {
        Watched &w = g_watched[i];
        if (w.seen || w.size > size) continue;
        if (std::search(block, block + size, w.bytes, w.bytes + w.size) != block + size) w.seen = true;
    }
}

int report() {
    g_watching = false;
    for (size_t i = 0; i < g_watched_count; ++i)
        if (g_watched[i].seen) std::printf("left: %s\n", g_watched[i].what);
    std::printf("done\n");
    return 0;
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
    const auto seed = brisvane::bip39_seed(kNormal, "");
    watch("normal form", kNormal);
    watch("seed", seed.data(), seed.size());
    watch("refused normal form", kNormalBad);
    g_watching = true;
    const auto derived = brisvane::phrase_to_seed(kTyped);
    if (!derived || *derived != seed || brisvane::phrase_to_seed(kTypedBad)) {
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
    const auto seed = brisvane::bip39_seed(kNormal, "");
    const auto evm = brisvane::evm_signing_key(seed, 3);
    const auto sol = brisvane::solana_keypair(seed, 3);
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

// A request as the window or the driver receives it, then the argument read
// as a command does; also a request cut short after its password.
int request() {
    constexpr std::string_view kPassword = "request password 0123456789";
    char text[128];
    const int length = std::snprintf(text, sizeof text, R"({"id":1,"cmd":"unlock","args":{"password":"%.*s"}})",
                                     static_cast<int>(kPassword.size()), kPassword.data());
    watch("password", kPassword);
    g_watching = true;
    {
        auto parsed = brisvane::parse_request_json(std::string_view(text, static_cast<size_t>(length)));
        if (!parsed) {
            std::printf("request refused\n");
            return 1;
        }
        brisvane::Call call("unlock", std::move((*parsed)["args"]), nullptr);
        auto password = call.read(brisvane::arg::secret_text("password"));
        brisvane::arg::wipe_strings(*parsed);
        if (!password || std::get<0>(*password).view() != kPassword) {
            std::printf("password not read\n");
            return 1;
        }
    }
    if (brisvane::parse_request_json(std::string_view(text, static_cast<size_t>(length) - 3))) {
        std::printf("a request cut short was read\n");
        return 1;
    }
    brisvane::wipe(text, sizeof text);
    return report();
}

// One transfer of each kind from account 2, sent through the node at `url`:
// signed and accepted, signed and refused by the node, and stopped by the
// sender check before anything is signed.
int sign(std::string_view url) {
    constexpr uint32_t kAccount = 2;
    const auto seed = brisvane::bip39_seed(kNormal, "");
    const auto evm = brisvane::evm_signing_key(seed, kAccount);
    const auto sol = brisvane::solana_keypair(seed, kAccount);
    if (!evm) return 1;
    const brisvane::EvmAddress sender = brisvane::evm_address_from_key(*evm);
    const std::string sol_sender = brisvane::base58_encode(sol.public_key);
    brisvane::PreparedSend evm_send;
    evm_send.network = brisvane::network_by_id("sepolia").value();
    brisvane::EvmTx tx;
    tx.chain_id = evm_send.network.chain_id;
    tx.gas_limit = 21000;
    tx.max_fee_per_gas = tx.max_priority_fee_per_gas = 1000;
    tx.value = 1;
    tx.from = sender;
    tx.to.fill(0x33);
    evm_send.tx = tx;
    evm_send.account = kAccount;
    brisvane::PreparedSend sol_send;
    sol_send.network = brisvane::network_by_id("solana-devnet").value();
    brisvane::SolanaTx transfer;
    transfer.to.fill(0x44);
    transfer.lamports = 1000000;
    sol_send.tx = transfer;
    sol_send.review.from = sol_sender;
    sol_send.account = kAccount;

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

}  // namespace

// Every non-aligned form of the global allocation functions, so that each
// block is looked at before it goes back to malloc.
void *operator new(size_t size) {
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t size) { return ::operator new(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return std::malloc(size == 0 ? 1 : size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void *p) noexcept {
    look_at(p);
    std::free(p);
}
void operator delete[](void *p) noexcept { ::operator delete(p); }
void operator delete(void *p, size_t) noexcept { ::operator delete(p); }
void operator delete[](void *p, size_t) noexcept { ::operator delete(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { ::operator delete(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { ::operator delete(p); }

int main(int argc, char **argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "key-file" && argc > 2) return key_file(argv[2]);
    if (mode == "phrase") return phrase();
    if (mode == "vault") return vault();
    if (mode == "keys") return keys();
    if (mode == "request") return request();
    if (mode == "sign" && argc > 2) return sign(argv[2]);
    std::fprintf(stderr, "usage: freed_secret_probe key-file DIR | phrase | vault | keys | request | sign URL\n");
    return 2;
}
