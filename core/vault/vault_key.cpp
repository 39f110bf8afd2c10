#include "vault/vault_key.hpp"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "base/hex.hpp"
#include "base/libraries.hpp"
#include "base/text.hpp"

namespace brisvane {

namespace {

constexpr uint64_t kMaxArgon2Length = 0xFFFFFFFF;  // password and salt
constexpr uint32_t kMaxLanes = 0xFFFFFF;

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

std::string not_enough_memory(uint32_t m_kib) {
    return "not enough memory for " + std::to_string(m_kib) + " KiB";
}

// Linux overcommits: a huge request can be granted as address space and the
// process killed later when the pages are touched. Work memory beyond the
// machine's physical memory could never be used anyway, so it is refused
// here, before anything is allocated.
bool fits_in_physical_memory(uint32_t m_kib) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return true;  // unknown: let the allocator decide
    return uint64_t{m_kib} * 1024 <= static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

// libsodium's Argon2id is the faster one but only does one lane, 16-byte
// salts and its own minimum costs; the results are the same bytes. Anything
// else goes to the reference library, so the rules above decide, not the
// library's limits.
bool sodium_can_hash(std::span<const uint8_t> salt, uint32_t m_kib, uint32_t t, uint32_t p, size_t out_size) {
    return p == 1 && salt.size() == crypto_pwhash_argon2id_SALTBYTES && t >= crypto_pwhash_argon2id_OPSLIMIT_MIN &&
           uint64_t{m_kib} * 1024 >= crypto_pwhash_argon2id_MEMLIMIT_MIN &&
           out_size >= crypto_pwhash_argon2id_BYTES_MIN;
}

[[nodiscard]] Result<> argon2id_sodium(std::string_view password, std::span<const uint8_t> salt, uint32_t m_kib,
                                       uint32_t t, std::span<uint8_t> out) {
    // Every argument has been checked against libsodium's bounds, so a
    // refusal can only be the work memory that could not be had.
    if (crypto_pwhash(out.data(), out.size(), password.data(), password.size(), salt.data(), t,
                      size_t{m_kib} * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return fail(not_enough_memory(m_kib));
    return {};
}

[[nodiscard]] Result<> argon2id_reference(std::string_view password, std::span<const uint8_t> salt, uint32_t m_kib,
                                          uint32_t t, uint32_t p, std::span<uint8_t> out) {
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<uint32_t>(out.size());
    // Only read: the password is cleared by the library only when asked to.
    ctx.pwd = reinterpret_cast<uint8_t *>(const_cast<char *>(password.data()));
    ctx.pwdlen = static_cast<uint32_t>(password.size());
    ctx.salt = const_cast<uint8_t *>(salt.data());
    ctx.saltlen = static_cast<uint32_t>(salt.size());
    ctx.t_cost = t;
    ctx.m_cost = m_kib;
    ctx.lanes = p;
    ctx.threads = 1;  // every lane on the calling thread
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc == ARGON2_OK) return {};
    if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) return fail(not_enough_memory(m_kib));
    return fail(std::string("argon2: ") + argon2_error_message(rc));
}

[[nodiscard]] std::optional<std::string> kdf_params_fault(const KdfParams &kdf) {
    if (kdf.m_kib < 8) return "memory cost is too small";
    if (uint64_t{kdf.m_kib} < uint64_t{8} * kdf.p) return "memory cost is too small";
    if (kdf.t == 0) return "time cost is too small";
    if (kdf.p == 0) return "not enough threads";
    if (kdf.p > kMaxLanes) return "too many threads";
    return std::nullopt;
}

}  // namespace

Result<> argon2id(std::string_view password, std::span<const uint8_t> salt, uint32_t m_kib, uint32_t t, uint32_t p,
                  std::span<uint8_t> out) {
    if (password.size() > kMaxArgon2Length) return fail("password is too long");
    if (salt.size() < ARGON2_MIN_SALT_LENGTH) return fail("salt is too short");
    if (salt.size() > kMaxArgon2Length) return fail("salt is too long");
    if (!fits_in_physical_memory(m_kib)) return fail(not_enough_memory(m_kib));
    if (sodium_can_hash(salt, m_kib, t, p, out.size())) return argon2id_sodium(password, salt, m_kib, t, out);
    return argon2id_reference(password, salt, m_kib, t, p, out);
}

Result<> hkdf_sha256(std::span<const uint8_t> salt, std::span<const uint8_t> ikm, std::span<const uint8_t> info,
                     std::span<uint8_t> out) {
    const KdfCtx ctx(EVP_KDF_CTX_new(openssl_algorithms().hkdf));
    if (!ctx) return openssl_failure("HKDF failed");

    // An empty salt means HashLen zero bytes; say so explicitly, since the
    // library skips an empty salt parameter.
    static constexpr uint8_t kZeroSalt[32] = {};
    if (salt.empty()) salt = kZeroSalt;

    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t *>(ikm.data()), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t *>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t *>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return openssl_failure("HKDF failed");
    return {};
}

Result<VaultKey> derive_kek(std::string_view password, const KdfParams &kdf, const StickSecret &stick_secret,
                            std::string_view wallet_id) {
    if (kdf.alg != kVaultKdf) return fail("unsupported kdf " + kdf.alg);
    auto salt = hex_decode(kdf.salt);
    if (!salt) return pass(salt);
    if (auto fault = kdf_params_fault(kdf)) return fail("kdf params: " + *fault);

    // Argon2 output followed by the stick secret; wiped when it goes out of scope.
    SecretArray<64> ikm;
    const std::span<uint8_t> stretched(ikm.data(), 32);
    if (auto r = argon2id(password, *salt, kdf.m_kib, kdf.t, kdf.p, stretched); !r)
        return fail("kdf: " + r.error().outer());
    std::memcpy(ikm.data() + 32, stick_secret.data(), kStickSecretSize);

    VaultKey key;
    if (auto r = hkdf_sha256(bytes_of(wallet_id), ikm.span(), bytes_of(kVaultKeyLabel), key.bytes); !r)
        return fail("kdf: " + r.error().outer());
    return key;
}

Result<std::vector<uint8_t>> seal_phrase(const VaultKey &key, std::span<const uint8_t, kNonceSize> nonce,
                                         std::string_view wallet_id, std::string_view phrase) {
    // The RFC 8439 AEAD under the subkey counts blocks in 32 bits; the
    // library would go on past that, into bytes the construction never made.
    if (phrase.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) return fail("encryption failed");
    // The phrase goes straight from the caller's buffer into the output as
    // ciphertext; no plain copy of it is made here.
    std::vector<uint8_t> sealed(phrase.size() + kTagSize);
    unsigned long long sealed_len = 0;
    const auto ad = bytes_of(wallet_id);
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_len,
                                                   reinterpret_cast<const uint8_t *>(phrase.data()), phrase.size(),
                                                   ad.data(), ad.size(), nullptr, nonce.data(), key.data()) != 0 ||
        sealed_len != sealed.size())
        return fail("encryption failed");
    return sealed;
}

Result<SecretString> open_phrase(VaultKey &&key, const VaultFile &vault) {
    // Whatever happens below, the key does not outlive this call.
    struct KeyWiper {
        VaultKey &key;
        ~KeyWiper() { wipe(key.data(), key.size()); }
    } key_wiper{key};

    auto nonce = hex_decode(vault.nonce);
    if (!nonce) return pass(nonce);
    auto buffer = hex_decode(vault.ciphertext);
    if (!buffer) return pass(buffer);
    if (nonce->size() != kNonceSize) return fail("corrupt vault");
    if (buffer->size() < kTagSize) return fail("Wrong password");

    // Verified first, then decrypted in place; the tag stays in the last 16
    // bytes of the buffer, which is wiped whole when released.
    const size_t body_len = buffer->size() - kTagSize;
    uint8_t *body = buffer->data();
    const auto ad = bytes_of(vault.wallet_id);
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
        body, nullptr, body, body_len, body + body_len, ad.data(), ad.size(), nonce->data(), key.data());
    wipe(key.data(), key.size());
    if (rc != 0) return fail("Wrong password");

    const std::span<const uint8_t> plain(body, body_len);
    if (auto fault = utf8_fault(plain)) return std::unexpected(Error(std::move(*fault)).with_context("corrupt vault"));
    return SecretString(reinterpret_cast<const char *>(body), body_len);
}

}  // namespace brisvane
