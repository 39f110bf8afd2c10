#include "rpc/rpc.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "base/hex.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"

namespace brisvane {

namespace {

using nlohmann::json;

// A successful answer is held in memory before it is read; past this size
// it is refused, so a hostile node cannot exhaust memory.
constexpr size_t kMaxAnswer = size_t{64} << 20;
// An error answer larger than this counts as an empty body.
constexpr size_t kMaxErrorBody = size_t{10} << 20;
// Nesting deeper than 512 levels is refused: the copy, the compact writing
// and the walks of the tree recurse once per level. More than 4 million
// values in one answer are refused: 64 MiB of tiny values ("[0,0,0,...")
// would grow to about a gigabyte as a parsed tree.
constexpr JsonBounds kAnswerBounds{.max_depth = 512, .max_values = 4'000'000};

constexpr long kMaxRedirects = 5;

// ---- the trusted roots ----------------------------------------------------

// The TLS configuration's root list is built once per process and then only
// read: every call's TLS context takes a reference to the same store instead
// of parsing the whole bundle again (some 25 ms a call). A store is kept per
// root file: in the program only the public bundle; tests add their own root.
class RootStores {
public:
    // The store of the file, loaded on first use; null when it cannot be
    // loaded (a later call tries again).
    X509_STORE *of(const std::string &file) {
        std::lock_guard guard(lock_);
        auto &slot = stores_[file];
        if (!slot) slot = load(file);
        return slot.get();
    }

private:
    struct StoreDeleter {
        void operator()(X509_STORE *s) const { X509_STORE_free(s); }
    };
    using Store = std::unique_ptr<X509_STORE, StoreDeleter>;

    static Store load(const std::string &file) {
        Store store(X509_STORE_new());
        if (!store) return nullptr;
        // The loader calls a file loaded when it added any certificate, even
        // if adding a later one failed (memory ran out): only a load that left
        // no error behind is kept, as the store is kept for the process.
        ERR_clear_error();
        if (X509_STORE_load_file(store.get(), file.c_str()) != 1 || ERR_peek_error() != 0) {
            ERR_clear_error();
            return nullptr;
        }
        // What libcurl sets on the stores it builds itself: a certificate of
        // the list is a trust anchor even when it is not self-signed.
        if (X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN) != 1) return nullptr;
        return store;
    }

    std::mutex lock_;
    std::map<std::string, Store> stores_;
};

// Never destroyed, so that no call still under way can outlive its store.
RootStores &root_stores() {
    static RootStores *const stores = new RootStores;
    return *stores;
}

struct TlsRoots {
    const std::string *file = nullptr;
    bool unavailable = false;    // the file could not be loaded
    bool out_of_memory = false;  // the store could not be looked up or kept
};

// Called by libcurl for every TLS connection it opens, redirects included,
// before the handshake: the context gets the shared store of the call's root
// file. Nothing is loaded for a plain HTTP call. No exception may leave it,
// as it is called from inside libcurl: a failure is libcurl's error.
CURLcode use_shared_roots(CURL *, void *ssl_ctx, void *user) noexcept {
    auto &roots = *static_cast<TlsRoots *>(user);
    X509_STORE *store = nullptr;
    try {
        store = root_stores().of(*roots.file);
    } catch (...) {
        // Memory for the list of stores, or its lock, failed.
        roots.out_of_memory = true;
        return CURLE_OUT_OF_MEMORY;
    }
    if (!store) {
        roots.unavailable = true;
        return CURLE_SSL_CACERT_BADFILE;
    }
    // The context takes a reference of its own; the store is never changed.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX *>(ssl_ctx), store);
    return CURLE_OK;
}

std::unexpected<Error> method_error(std::string_view method, std::string_view text) {
    std::string message(method);
    message += ": ";
    message += text;
    return fail(std::move(message));
}

// ---- reading the answer ---------------------------------------------------

// The whole text as one JSON value with only white space after it, or the
// reader's description of the fault: "<what> at line L column C".
Result<json> parse_answer(std::string_view text) { return parse_json_value(text, kAnswerBounds); }

// The text of a node's "error": its "message" when that is a non-empty
// string, else the compact JSON of the whole value (null for null).
std::string node_error_text(const json &error) {
    if (error.is_object()) {
        const auto message = error.find("message");
        if (message != error.end() && message->is_string() && !message->get_ref<const std::string &>().empty())
            return message->get<std::string>();
    }
    return compact_sorted(error);
}

// ---- the exchange ---------------------------------------------------------

struct Exchange {
    CURL *curl = nullptr;
    std::string body;
    long status = 0;             // of the final answer, once its head is in
    bool head_done = false;      // the final answer's head has arrived
    bool location = false;       // the head being read names a Location
    bool too_large = false;      // the body passed its bound and was cut off
    long redirected_bytes = 0;   // request bytes sent up to the last redirect followed
};

// How far a call got, for rpc_send's outcome_unknown.
struct Progress {
    bool sent = false;      // some of the request went out after the last redirect
    bool answered = false;  // the node's answer was read: a status of 400 or above, or one JSON value
};

// Request bytes sent so far, every hop included (libcurl counts a byte once
// the connection has taken it); nothing when libcurl cannot say.
std::optional<long> request_bytes(CURL *curl) {
    long bytes = 0;
    if (curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &bytes) != CURLE_OK) return std::nullopt;
    return bytes;
}

// One header line at a time, status lines and the blank line that ends a
// head included. A head whose status is 1xx, or 3xx with a Location that
// libcurl follows, is not the final answer.
size_t on_header(char *data, size_t size, size_t count, void *user) {
    auto &x = *static_cast<Exchange *>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        x.head_done = false;
        x.location = false;
        x.body.clear();
    } else if (ascii_lower(line.substr(0, 9)) == "location:") {
        x.location = true;
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        // Without the status the head cannot be judged: the transfer ends
        // with a write error.
        if (curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
        const bool interim = code < 200;
        const bool followed = code >= 300 && code < 400 && x.location;
        if (!interim && !followed) {
            x.head_done = true;
            x.status = code;
        }
        // A redirect is an answer: what went to that hop was not taken. When
        // libcurl cannot count, the count up to an earlier hop stays, so
        // that what follows is taken as sent rather than not.
        if (followed) x.redirected_bytes = request_bytes(x.curl).value_or(x.redirected_bytes);
    }
    return size * count;
}

size_t on_body(char *data, size_t size, size_t count, void *user) {
    auto &x = *static_cast<Exchange *>(user);
    const size_t n = size * count;
    const size_t bound = x.status >= 400 ? kMaxErrorBody : kMaxAnswer;
    if (n > bound - x.body.size()) {
        x.too_large = true;
        return 0;  // ends the transfer with a write error
    }
    try {
        x.body.append(data, n);
    } catch (...) {
        x.too_large = true;
        return 0;
    }
    return n;
}

struct CurlDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct HeaderListDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

// The user-agent product token: the HTTP client's own, the same for the
// whole process (asking libcurl writes its version texts anew each time).
const std::string &user_agent() {
    static const std::string agent = [] {
        const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
        return std::string("libcurl/") + (info && info->version ? info->version : "");
    }();
    return agent;
}

Result<json> call(std::string_view url, std::string_view method, json params,
                  const rpc_detail::CallSettings &settings, Progress &progress) {
    // Keys are kept sorted by the JSON type itself, so the text is written
    // with every object's members in ascending order.
    const json request = {
        {"id", 1}, {"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", std::move(params)}};
    const std::string body = compact_sorted(request);

    const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return method_error(method, "network error (the HTTP client could not be started)");

    // Our two headers; "Expect:" with no value keeps out the "Expect:
    // 100-continue" that libcurl would add to a large body.
    curl_slist *headers = nullptr;
    for (const char *h : {"Content-Type: application/json", "accept-encoding: gzip", "Expect:"}) {
        curl_slist *more = curl_slist_append(headers, h);
        if (!more) {
            curl_slist_free_all(headers);
            return method_error(method, "network error (out of memory)");
        }
        headers = more;
    }
    const std::unique_ptr<curl_slist, HeaderListDeleter> header_list(headers);

    Exchange x;
    x.curl = curl.get();
    char detail[CURL_ERROR_SIZE] = {};
    const std::string url_text(url);
    const std::string &agent = user_agent();
    CURL *c = curl.get();
    bool set = true;
    const auto opt = [&](CURLoption option, auto value) {
        set = set && curl_easy_setopt(c, option, value) == CURLE_OK;
    };
    opt(CURLOPT_ERRORBUFFER, detail);
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_URL, url_text.c_str());
    opt(CURLOPT_PROTOCOLS_STR, "http,https");
    opt(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    opt(CURLOPT_FOLLOWLOCATION, 1L);
    opt(CURLOPT_MAXREDIRS, kMaxRedirects);
    // A redirected call stays the same POST with the same body.
    opt(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    opt(CURLOPT_POST, 1L);
    opt(CURLOPT_POSTFIELDS, body.c_str());
    opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    opt(CURLOPT_HTTPHEADER, header_list.get());
    opt(CURLOPT_USERAGENT, agent.c_str());
    // Decodes a gzip-coded answer; the header itself is the one set above.
    opt(CURLOPT_ACCEPT_ENCODING, "gzip");
    // The deadline covers the whole call, connecting included: no connect
    // time-out of its own, which could only ever be cut short by it.
    opt(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.deadline.count()));
    opt(CURLOPT_FRESH_CONNECT, 1L);
    opt(CURLOPT_FORBID_REUSE, 1L);
    opt(CURLOPT_SSL_VERIFYPEER, 1L);
    opt(CURLOPT_SSL_VERIFYHOST, 2L);
    // No file or folder of roots for libcurl to read on every call: the
    // store comes from use_shared_roots.
    opt(CURLOPT_CAINFO, static_cast<const char *>(nullptr));
    opt(CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    TlsRoots roots{&settings.root_file};
    opt(CURLOPT_SSL_CTX_FUNCTION, &use_shared_roots);
    opt(CURLOPT_SSL_CTX_DATA, &roots);
    opt(CURLOPT_HEADERFUNCTION, &on_header);
    opt(CURLOPT_HEADERDATA, &x);
    opt(CURLOPT_WRITEFUNCTION, &on_body);
    opt(CURLOPT_WRITEDATA, &x);
    if (!set) return method_error(method, "network error (the HTTP client does not support a required setting)");

    CURLcode rc = curl_easy_perform(c);
    // Taken as sent when libcurl cannot count what went.
    progress.sent = request_bytes(c).value_or(x.redirected_bytes + 1) > x.redirected_bytes;
    if (rc == CURLE_OK) rc = curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &x.status);
    const std::string failure = display_text(detail[0] != '\0' ? std::string_view(detail) : curl_easy_strerror(rc));

    if (roots.out_of_memory) return method_error(method, "network error (out of memory)");
    if (roots.unavailable)
        return method_error(method, "network error (error setting certificate file: " + display_text(settings.root_file) + ")");
    if (rc != CURLE_OK && !x.head_done) return method_error(method, "network error (" + failure + ")");

    if (x.status >= 400) {
        progress.answered = true;
        // A body cut off by its bound or by a failure counts as empty.
        const std::string text = rc == CURLE_OK ? display_text(x.body) : std::string();
        x.body = std::string();
        const Result<json> answer = parse_answer(text);
        if (answer && answer->is_object()) {
            if (const auto error = answer->find("error"); error != answer->end())
                return method_error(method, node_error_text(*error));
        }
        return method_error(method, "HTTP " + std::to_string(x.status));
    }

    if (x.too_large) return fail("Failed to read JSON: the answer is larger than 64 MiB");
    if (rc == CURLE_OPERATION_TIMEDOUT) return fail(failure);
    if (rc != CURLE_OK) return fail("Failed to read JSON: " + failure);

    Result<json> answer = parse_answer(x.body);
    x.body = std::string();
    if (!answer) return fail("Failed to read JSON: " + answer.error().render());
    progress.answered = true;
    if (answer->is_object()) {
        if (const auto error = answer->find("error"); error != answer->end())
            return method_error(method, node_error_text(*error));
        if (const auto result = answer->find("result"); result != answer->end()) return std::move(*result);
    }
    return method_error(method, "missing result");
}

// Leading "0x" repetitions dropped, case-sensitively: "0x0x1f" reads "1f".
std::string_view strip_0x(std::string_view text) {
    while (text.starts_with("0x")) text.remove_prefix(2);
    return text;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

namespace rpc_detail {

RpcOutcome rpc_send(std::string_view url, std::string_view method, json params, const CallSettings &settings) {
    // Made before the call: once the request may have gone out, memory
    // running short must still end in an outcome that says so.
    Result<json> out_of_memory = method_error(method, "out of memory");
    Progress progress;
    RpcOutcome outcome{[&]() -> Result<json> {
        try {
            return call(url, method, std::move(params), settings, progress);
        } catch (const std::bad_alloc &) {
            return std::move(out_of_memory);
        } catch (const std::exception &e) {
            try {
                return method_error(method, e.what());
            } catch (const std::bad_alloc &) {
                return std::move(out_of_memory);
            }
        }
    }()};
    outcome.outcome_unknown = !outcome.answer && progress.sent && !progress.answered;
    return outcome;
}

Result<json> rpc_call(std::string_view url, std::string_view method, json params, const CallSettings &settings) {
    return rpc_send(url, method, std::move(params), settings).answer;
}

}  // namespace rpc_detail

Result<json> rpc_call(std::string_view url, std::string_view method, json params) {
    return rpc_detail::rpc_call(url, method, std::move(params), rpc_detail::CallSettings());
}

Result<u128> hex_quantity(const json &value) {
    if (!value.is_string()) return fail("expected hex quantity, got " + compact_sorted(value));
    std::string_view digits = strip_0x(value.get_ref<const std::string &>());
    if (digits.empty()) return u128{0};
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return fail("invalid digit found in string");
    u128 out = 0;
    for (char c : digits) {
        const int d = hex_digit_value(c);
        if (d < 0) return fail("invalid digit found in string");
        if (out > (kU128Max >> 4)) return fail("number too large to fit in target type");
        out = out << 4 | static_cast<u128>(d);
    }
    return out;
}

Result<std::vector<uint8_t>> hex_data_result(const json &value) {
    if (!value.is_string()) return fail("expected hex data");
    auto bytes = hex_decode_characters(strip_0x(value.get_ref<const std::string &>()));
    if (!bytes) return pass(bytes);
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

Result<u128> rpc_quantity(Result<json> outcome) {
    if (!outcome) return pass(outcome);
    return hex_quantity(*outcome);
}

}  // namespace brisvane
