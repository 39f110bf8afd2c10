// Prints the secrets of a wallet on disk as hex, one "<what> <hex>" line
// each, so that a test can look for them in a process's memory:
//   wallet_secrets VAULT_JSON MOUNT PASSWORD...
//     secret <hex>               the stick secret (its bytes)
//     secret-text <hex>          the key file's own text of it
//     stretched <n> <hex>        Argon2id output of password n (from 1)
//     vault-key <n> <hex>        the vault key of password n
//     phrase <hex>               the recovery phrase (when a password opens it)
//     seed <hex>                 the seed of that phrase
//     evm-key <hex>              account 0's EVM signing key from that seed
// Exits 1 when the vault or the key file cannot be read.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "service/start_up.hpp"
#include "keys/account_keys.hpp"
#include "keys/phrase.hpp"
#include "vault/key_file.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_key.hpp"

namespace {

void print(const std::string &what, std::span<const uint8_t> bytes) {
    std::printf("%s %s\n", what.c_str(), brisvane::hex_encode(bytes).c_str());
}

void print(const std::string &what, std::string_view text) {
    print(what, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: wallet_secrets VAULT_JSON MOUNT PASSWORD...\n");
        return 2;
    }
    brisvane::set_up_libraries_or_exit(brisvane::ProgramName::driver);
    const auto text = brisvane::read_file(argv[1]);
    if (!text) return 1;
    const auto vault = brisvane::parse_vault(*text);
    if (!vault) return 1;
    const auto secret = brisvane::read_key_file(argv[2], vault->wallet_id);
    if (!secret) return 1;
    print("secret", secret->span());
    print("secret-text", brisvane::hex_encode(secret->span()));

    const auto salt = brisvane::hex_decode(vault->kdf.salt);
    if (!salt) return 1;
    for (int i = 3; i < argc; ++i) {
        const std::string n = std::to_string(i - 2);
        uint8_t stretched[32];
        if (!brisvane::argon2id(argv[i], *salt, vault->kdf.m_kib, vault->kdf.t, vault->kdf.p, stretched)) return 1;
        print("stretched " + n, stretched);
        auto key = brisvane::derive_kek(argv[i], vault->kdf, *secret, vault->wallet_id);
        if (!key) return 1;
        print("vault-key " + n, key->span());
        if (auto phrase = brisvane::open_phrase(std::move(*key), *vault)) {
            print("phrase", phrase->view());
            if (auto seed = brisvane::phrase_to_seed(phrase->view())) {
                print("seed", seed->span());
                if (auto evm = brisvane::evm_signing_key(*seed, 0)) print("evm-key", evm->secret.span());
            }
        }
    }
    return 0;
}
