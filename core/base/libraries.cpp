#include "base/libraries.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>
#include <openssl/store.h>
#include <secp256k1_preallocated.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "base/random.hpp"

namespace brisvane {

namespace {

struct Libraries {
    OpenSslAlgorithms openssl;
    secp256k1_context *secp256k1 = nullptr;
};

// Written once, by set_up_libraries before any other thread exists; only
// read after that.
const Libraries *g_libraries = nullptr;

const Libraries &libraries() {
    if (g_libraries == nullptr) {
        std::fputs("the libraries were used before they were set up at start\n", stderr);
        std::abort();
    }
    return *g_libraries;
}

template <class Method> void leave(Method *, void *) {}

// Has every activated provider's algorithms of every kind of operation made
// and stored now, as the first fetch of each kind would do later: libcurl's
// TLS uses ciphers, key management, key exchange, signatures and the
// decoders of certificates' keys. The calls report nothing; what the code
// itself needs is fetched and checked after this.
void gather_every_kind_of_operation() {
    EVP_MD_do_all_provided(nullptr, leave<EVP_MD>, nullptr);
    EVP_CIPHER_do_all_provided(nullptr, leave<EVP_CIPHER>, nullptr);
    EVP_MAC_do_all_provided(nullptr, leave<EVP_MAC>, nullptr);
    EVP_KDF_do_all_provided(nullptr, leave<EVP_KDF>, nullptr);
    EVP_RAND_do_all_provided(nullptr, leave<EVP_RAND>, nullptr);
    EVP_KEYMGMT_do_all_provided(nullptr, leave<EVP_KEYMGMT>, nullptr);
    EVP_KEYEXCH_do_all_provided(nullptr, leave<EVP_KEYEXCH>, nullptr);
    EVP_SIGNATURE_do_all_provided(nullptr, leave<EVP_SIGNATURE>, nullptr);
    EVP_ASYM_CIPHER_do_all_provided(nullptr, leave<EVP_ASYM_CIPHER>, nullptr);
    EVP_KEM_do_all_provided(nullptr, leave<EVP_KEM>, nullptr);
    OSSL_ENCODER_do_all_provided(nullptr, leave<OSSL_ENCODER>, nullptr);
    OSSL_DECODER_do_all_provided(nullptr, leave<OSSL_DECODER>, nullptr);
    OSSL_STORE_LOADER_do_all_provided(nullptr, leave<OSSL_STORE_LOADER>, nullptr);
}

[[nodiscard]] Result<> set_up_openssl(OpenSslAlgorithms &algorithms) {
    const auto failed = [](std::string what) { return openssl_failure("OpenSSL: " + std::move(what)); };
    if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
        return failed("initialising failed");
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr) != 1) return failed("initialising libssl failed");
    gather_every_kind_of_operation();

    if (!(algorithms.sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr))) return failed("fetching SHA-256 failed");
    if (!(algorithms.sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr))) return failed("fetching SHA-512 failed");
    if (!(algorithms.hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr))) return failed("fetching HMAC failed");
    if (!(algorithms.hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr))) return failed("fetching HKDF failed");
    if (!(algorithms.pbkdf2 = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr))) return failed("fetching PBKDF2 failed");

    // libssl's own one-time steps, taken by a TLS connection's first
    // context and its first certificate check.
    SSL_CTX *tls = SSL_CTX_new(TLS_client_method());
    if (tls == nullptr) return failed("making a TLS context failed");
    SSL_CTX_free(tls);
    if (SSL_get_ex_data_X509_STORE_CTX_idx() < 0) return failed("setting up certificate checks failed");
    return {};
}

// The context is made in memory of our own: the library's own allocation
// ends the process inside the library when memory has run out (its error
// callback aborts) before a caller could answer. The memory stays the
// context's for the life of the process.
[[nodiscard]] Result<secp256k1_context *> make_secp256k1_context() {
    const size_t size = secp256k1_context_preallocated_size(SECP256K1_CONTEXT_NONE);
    // malloc's blocks are aligned for any object, as the library asks.
    void *memory = std::malloc(size);
    if (memory == nullptr) return fail("libsecp256k1: making a context failed: out of memory");
    secp256k1_context *context = secp256k1_context_preallocated_create(memory, SECP256K1_CONTEXT_NONE);
    if (context == nullptr) {
        std::free(memory);
        return fail("libsecp256k1: making a context failed");
    }
    const auto unmade = [&](std::string why) {
        secp256k1_context_preallocated_destroy(context);
        std::free(memory);
        return fail(std::move(why));
    };
    // Blinding against side channels, as the library advises.
    try {
        const auto blind = random_bytes<32>();
        if (secp256k1_context_randomize(context, blind.data()) != 1)
            return unmade("libsecp256k1: blinding the context failed");
    } catch (const RandomUnavailable &unavailable) {
        return unmade(std::string("libsecp256k1: blinding the context failed: ") + unavailable.what());
    }
    return context;
}

}  // namespace

Result<> set_up_libraries() {
    if (g_libraries != nullptr) return {};
    static Libraries made;
    if (auto set = set_up_openssl(made.openssl); !set) return set;
    // Picks the fastest implementations and readies the generator.
    if (sodium_init() < 0) return fail("libsodium: initialising failed");
    auto context = make_secp256k1_context();
    if (!context) return pass(context);
    made.secp256k1 = *context;
    if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        return fail(std::string("libcurl: initialising failed: ") + curl_easy_strerror(rc));
    g_libraries = &made;
    return {};
}

const OpenSslAlgorithms &openssl_algorithms() { return libraries().openssl; }

const secp256k1_context *secp256k1_ctx() { return libraries().secp256k1; }

std::unexpected<Error> openssl_failure(std::string what) {
    const unsigned long code = ERR_peek_last_error();
    const char *reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    if (reason != nullptr && *reason != '\0') {
        what += ": ";
        what += reason;
    }
    return fail(std::move(what));
}

}  // namespace brisvane
