// The libraries' global set-up, done once when a program starts, and what it
// leaves for the rest of the program to use.
//
// OpenSSL 3, libsodium, libsecp256k1 and libcurl each build global state on
// first use. Left to a request, that first use can meet a failed allocation
// halfway, and OpenSSL keeps what it half built for the life of the process:
// a provider's algorithms for one kind of operation (digests, KDFs, MACs,
// ...) are gathered once, on the first fetch of that kind, and one that
// could not be made then stays missing; a lazy one-time initialisation that
// failed is never tried again. So every program sets the libraries up here,
// before it serves any request, and everything after only uses what this
// made: there is no second, lazy way in. ICU needs nothing: the case
// mappings and character properties used here are compiled into it.
#pragma once

#include <openssl/kdf.h>
#include <openssl/types.h>
#include <secp256k1.h>

#include <memory>
#include <string>

#include "base/error.hpp"

namespace brisvane {

// Sets up OpenSSL (its configuration, its default provider with every kind
// of operation gathered, libssl, and the algorithms below fetched and kept),
// libsodium, a blinded libsecp256k1 context and libcurl's global state. Call
// it from main before any other thread starts and before any request (the
// programs do, through set_up_libraries_or_exit in app/service/start_up.hpp,
// which says why and ends when it fails). A second call after one that
// succeeded does nothing. Errors name the library and the step: "OpenSSL:
// fetching SHA-256 failed: <reason>".
[[nodiscard]] Result<> set_up_libraries();

// The OpenSSL algorithms the code uses, fetched once by set_up_libraries and
// kept (never freed) for the life of the process. Only read after set-up,
// so any thread may use them.
struct OpenSslAlgorithms {
    EVP_MD *sha256 = nullptr;
    EVP_MD *sha512 = nullptr;
    EVP_MAC *hmac = nullptr;
    EVP_KDF *hkdf = nullptr;
    EVP_KDF *pbkdf2 = nullptr;
};

// What set_up_libraries fetched. Before it has succeeded, a call says so on
// standard error and ends the program (a program that forgot the set-up).
const OpenSslAlgorithms &openssl_algorithms();

// The libsecp256k1 context made and blinded by set_up_libraries, never freed;
// only read after set-up, so any thread may use it. Before set-up, as above.
const secp256k1_context *secp256k1_ctx();

// A KDF context made from one of the algorithms above, freed when it goes.
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX *ctx) const noexcept { EVP_KDF_CTX_free(ctx); }
};
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;

// The failure of an OpenSSL call: `what`, then the reason of the thread's
// latest OpenSSL error when there is one ("SHA-256 failed: malloc failure").
// Clears the thread's OpenSSL error queue.
[[nodiscard]] std::unexpected<Error> openssl_failure(std::string what);

}  // namespace brisvane
