/*
 * Runs the fake node behind fake_node.hpp: the constructor binds a loopback socket on a port the
 * kernel picks, makes the TLS context for https, and starts an acceptor thread that polls the
 * listening socket and an eventfd. Each accepted connection gets its own thread, which wraps the
 * socket in a Channel, reads one HTTP request (head, then a Content-Length body), records it,
 * picks an answer and writes it with the delay, gzip, repeat and drip the answer asks for, then
 * closes. One mutex guards the scripts, the recorded requests, the open descriptors and the stop
 * flag. The destructor raises that flag, wakes every waiter and joins every thread.
 */
#include "fake_node.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

namespace brisvane {

namespace {

// The head is given up once more than 1 MiB is buffered without a blank line; the check runs
// before each read, so up to one 16 KiB read more can be held.
constexpr size_t kMaxHead = 1 << 20;

// ASCII case-insensitive match; std::ranges::equal also needs equal lengths, so "content-length"
// matches "Content-Length" but a prefix of it does not.
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                                std::tolower(static_cast<unsigned char>(y)); });
}

// Only the text of the status line; codes not listed get "Status", and clients go by the number.
std::string_view reason_phrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// nlohmann::json objects keep their keys sorted, so the dump reads
// {"error"|"result"...,"id":1,"jsonrpc":"2.0"} in alphabetical order, compact (-1); invalid UTF-8
// in strings is replaced rather than thrown on.
std::string rpc_body(std::string_view member, const nlohmann::json &value) {
    nlohmann::json body = {{"id", 1}, {"jsonrpc", "2.0"}};
    body[std::string(member)] = value;
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Setup failures surface as std::runtime_error with a "fake node: " prefix.
void fail_setup(const char *what) { throw std::runtime_error(std::string("fake node: ") + what); }

}  // namespace

// Linear scan in arrival order, so with a repeated header the first one wins.
std::optional<std::string> NodeRequest::header(std::string_view name) const {
    for (const auto &[key, value] : headers)
        if (same_name(key, name)) return value;
    return std::nullopt;
}

NodeAnswer NodeAnswer::result(nlohmann::json value) { return raw(200, rpc_body("result", value)); }

NodeAnswer NodeAnswer::error(nlohmann::json error) { return raw(200, rpc_body("error", error)); }

NodeAnswer NodeAnswer::rpc_error(int64_t code, std::string message) {
    return error({{"code", code}, {"message", std::move(message)}});
}

// The headers are only Content-Type; exchange() adds Content-Length later unless a caller puts its
// own into `headers`.
NodeAnswer NodeAnswer::raw(int status, std::string body, std::string content_type) {
    NodeAnswer a;
    a.status = status;
    a.headers = {{"Content-Type", std::move(content_type)}};
    a.body = std::move(body);
    return a;
}

// No body and no Content-Type; exchange() then sends "Content-Length: 0".
NodeAnswer NodeAnswer::redirect(int status, std::string location) {
    NodeAnswer a;
    a.status = status;
    a.headers = {{"Location", std::move(location)}};
    return a;
}

NodeAnswer NodeAnswer::hang_up() {
    NodeAnswer a;
    a.close_without_answer = true;
    return a;
}

std::string gzip_bytes(std::string_view bytes) {
    z_stream z{};
    // Window bits 15 + 16 ask zlib for a gzip wrapper instead of a zlib one; fastest level, since
    // tests only need valid coding.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail_setup("deflateInit2");
    // deflateBound is an upper limit for the whole input, so one deflate call with Z_FINISH must
    // reach Z_STREAM_END; anything else throws.
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // Trimmed to what was written, before deflateEnd releases the stream.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) fail_setup("deflate");
    return out;
}

// The server side of TLS: a fresh P-256 key and a self-signed certificate
// for 127.0.0.1, valid from an hour ago for a day.
struct FakeNode::Tls {
    SSL_CTX *ctx = nullptr;
    std::string certificate_pem;

    Tls() {
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *cert = X509_new();
        if (!key || !cert) fail_setup("key generation");
        // Version numbers are zero-based: 2 means X.509 v3, which the subjectAltName extension
        // below needs.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer set to the subject: the certificate is signed by its own key.
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        // Clients checking an IP address look for it among the subjectAltName IP entries, so it is
        // added besides the CN.
        X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
        if (!san || !X509_add_ext(cert, san, -1)) fail_setup("certificate extension");
        X509_EXTENSION_free(san);
        if (!X509_sign(cert, key, EVP_sha256())) fail_setup("certificate signature");

        // The context takes its own references to the certificate and the key, which is why both
        // can be freed at the end of the constructor.
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
            fail_setup("TLS context");
        BIO *pem = BIO_new(BIO_s_mem());
        if (!pem || PEM_write_bio_X509(pem, cert) != 1) fail_setup("certificate text");
        char *text = nullptr;
        // The pointer points into the memory BIO, so the text is copied before BIO_free.
        const long size = BIO_get_mem_data(pem, &text);
        certificate_pem.assign(text, static_cast<size_t>(size));
        BIO_free(pem);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    ~Tls() { SSL_CTX_free(ctx); }
};

// One connection's byte stream, plain or through TLS.
class FakeNode::Channel {
public:
    // Without a context the stream stays plain. With one, the TLS handshake runs here, blocking on
    // the socket; if it fails the channel is marked broken and serve() skips the exchange. The
    // thread's OpenSSL error queue is cleared so a failure does not show up in later calls on this
    // thread.
    Channel(int fd, SSL_CTX *ctx) : fd_(fd) {
        if (!ctx) return;
        ssl_ = SSL_new(ctx);
        SSL_set_fd(ssl_, fd);
        if (SSL_accept(ssl_) != 1) {
            SSL_free(ssl_);
            ssl_ = nullptr;
            broken_ = true;
        }
        ERR_clear_error();
    }
    // Sends TLS close_notify but leaves the descriptor open; serve() closes it.
    ~Channel() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        ERR_clear_error();
    }
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    bool broken() const { return broken_; }

    // Some bytes, appended; false at the end of the stream or on failure.
    bool read_some(std::string &out) {
        char buf[16384];
        // n <= 0 covers a clean end, a socket error and a TLS error alike.
        const ssize_t n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        out.append(buf, static_cast<size_t>(n));
        return true;
    }

    bool write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            // Chunks of at most 1 MiB also keep the length within SSL_write's int; short writes go
            // on from where they stopped.
            const size_t chunk = std::min<size_t>(bytes.size(), 1 << 20);
            const ssize_t n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(chunk))
                                   : ::send(fd_, bytes.data(), chunk, MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

private:
    int fd_;
    SSL *ssl_ = nullptr;
    bool broken_ = false;
};

FakeNode::FakeNode(Scheme scheme) : scheme_(scheme == Scheme::https ? "https" : "http") {
    if (scheme == Scheme::https) tls_ = std::make_unique<Tls>();
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) fail_setup("socket");
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, read back with getsockname below.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) fail_setup("bind");
    if (::listen(listen_fd_, 64) != 0) fail_setup("listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The eventfd exists only to wake the acceptor's poll when the node goes away.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_fd_ < 0) fail_setup("eventfd");
    // Started last, once every field it reads is set.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Order matters: stopping_ under the lock keeps the acceptor from starting new threads; shutting
// the open sockets unblocks their reads and writes; the notify ends every pause(); the eventfd
// write ends the acceptor's poll. The acceptor is joined before connections_ is walked, since it
// is the one that appends to it.
FakeNode::~FakeNode() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    stop_cv_.notify_all();
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    acceptor_.join();
    // No new connection threads start once the acceptor has ended.
    for (auto &t : connections_) t.join();
    ::close(listen_fd_);
    ::close(wake_fd_);
}

// An http node has no certificate and returns an empty string.
const std::string &FakeNode::certificate_pem() const {
    static const std::string none;
    return tls_ ? tls_->certificate_pem : none;
}

std::string FakeNode::url(std::string_view path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FakeNode::on(const std::string &method, NodeAnswer answer) {
    std::lock_guard lock(mutex_);
    by_method_[method].push_back(std::move(answer));
}

void FakeNode::at(const std::string &target, NodeAnswer answer) {
    std::lock_guard lock(mutex_);
    by_target_[target].push_back(std::move(answer));
}

// Replaces any earlier function for the method; answers queued with the other on() for that method
// still come first.
void FakeNode::on(const std::string &method, NodeHandler handler) {
    std::lock_guard lock(mutex_);
    method_handlers_[method] = std::move(handler);
}

void FakeNode::handle(NodeHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<NodeRequest> FakeNode::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Requests whose body is no JSON-RPC call have an empty rpc_method, so requests("") returns those.
std::vector<NodeRequest> FakeNode::requests(std::string_view rpc_method) const {
    std::lock_guard lock(mutex_);
    std::vector<NodeRequest> out;
    for (const auto &r : requests_)
        if (r.rpc_method == rpc_method) out.push_back(r);
    return out;
}

// A handler may call this, as answer_for() runs handlers without the lock.
void FakeNode::refuse_connections() {
    std::lock_guard lock(mutex_);
    refusing_ = true;
    // A listening socket shut down stops listening: connections are refused.
    ::shutdown(listen_fd_, SHUT_RDWR);
}

void FakeNode::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the eventfd means the node is going away.
        if (fds[1].revents) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            bool refusing = false;
            {
                std::lock_guard lock(mutex_);
                refusing = refusing_;
            }
            // Other accept failures (a client that gave up, say) are retried; after
            // refuse_connections() the listening socket keeps failing, so the loop only waits for
            // the eventfd, letting the destructor's join end.
            if (!refusing) continue;
            // Nothing more to accept: wait for the end alone.
            pollfd wake{wake_fd_, POLLIN, 0};
            while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
            }
            return;
        }
        // Checking stopping_ and registering the descriptor under one lock means the destructor
        // either shuts this socket and joins its thread, or the connection is closed here
        // unserved.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.insert(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// wait_for returns true once stopping_ is set, so this is true only when the whole time passed;
// e.g. a kNeverAnswered delay ends as soon as the destructor notifies.
bool FakeNode::pause(std::chrono::milliseconds how_long) {
    std::unique_lock lock(mutex_);
    return !stop_cv_.wait_for(lock, how_long, [this] { return stopping_; });
}

NodeAnswer FakeNode::answer_for(const NodeRequest &request) {
    std::unique_lock lock(mutex_);
    // The front is copied and popped only while more remain, so the last answer repeats:
    // ["0x0","0x1"] gives 0x0, then 0x1 for good.
    const auto take = [](std::deque<NodeAnswer> &queue) {
        NodeAnswer a = queue.front();
        if (queue.size() > 1) queue.pop_front();
        return a;
    };
    if (auto it = by_target_.find(request.target); it != by_target_.end()) return take(it->second);
    if (auto it = by_method_.find(request.rpc_method); it != by_method_.end()) return take(it->second);
    // A function runs without the lock, so it may look at requests().
    NodeHandler handler;
    if (auto it = method_handlers_.find(request.rpc_method); it != method_handlers_.end())
        handler = it->second;
    else
        handler = handler_;
    // The handler is a copy, so it runs unlocked and may call requests() or refuse_connections()
    // without deadlock.
    lock.unlock();
    if (handler) return handler(request);
    return NodeAnswer::rpc_error(-32601, "the method " + request.rpc_method + " does not exist/is not available");
}

// Signal masks are per thread, so each connection thread blocks SIGPIPE for itself.
void FakeNode::serve(int fd) {
    // A client that hangs up mid-answer must not end the test process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    {
        // Scoped so the TLS close_notify goes out before the write side is shut.
        Channel channel(fd, tls_ ? tls_->ctx : nullptr);
        if (!channel.broken()) exchange(channel);
    }
    // Let the client read everything before the socket goes away.
    ::shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    while (::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    // The descriptor is dropped from open_fds_ and closed under the lock, so the destructor never
    // shuts a number the kernel has already reused.
    std::lock_guard lock(mutex_);
    open_fds_.erase(fd);
    ::close(fd);
}

void FakeNode::exchange(Channel &channel) {
    // The head, then a body of Content-Length bytes.
    std::string data;
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
        if (data.size() > kMaxHead || !channel.read_some(data)) return;
    NodeRequest request;
    std::string_view head(data.data(), head_end);
    const auto next_line = [&head] {
        const size_t eol = head.find("\r\n");
        const std::string_view line = head.substr(0, eol);
        head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
        return line;
    };
    std::string_view line = next_line();
    // "POST /r1?x=1 HTTP/1.1" gives first space 4 and last space 12, so method "POST" and target
    // "/r1?x=1"; a line with a single space has equal positions and is dropped.
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return;
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t content_length = 0;
    while (!head.empty()) {
        line = next_line();
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        request.headers.emplace_back(line.substr(0, colon), value);
        if (same_name(line.substr(0, colon), "Content-Length"))
            content_length = std::strtoul(std::string(value).c_str(), nullptr, 10);
    }
    // Drops the head and its four-byte blank line; bytes past Content-Length are ignored.
    data.erase(0, head_end + 4);
    while (data.size() < content_length)
        if (!channel.read_some(data)) return;
    request.body = data.substr(0, content_length);
    // Non-throwing parse: a bad body leaves rpc_method empty and params null.
    const auto parsed = nlohmann::json::parse(request.body, nullptr, false);
    if (parsed.is_object() && parsed.contains("method") && parsed["method"].is_string()) {
        request.rpc_method = parsed["method"].get<std::string>();
        request.params = parsed.value("params", nlohmann::json());
    }
    {
        // Recorded before answering, so a handler already sees this request in requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }

    const NodeAnswer answer = answer_for(request);
    // A hang-up, or a node stopping during the delay, sends nothing at all.
    if (answer.close_without_answer || !pause(answer.delay)) return;

    std::string coded;
    if (answer.gzip) coded = gzip_bytes(answer.body);
    const std::string_view body = answer.gzip ? std::string_view(coded) : std::string_view(answer.body);
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " ";
    out += reason_phrase(answer.status);
    out += "\r\n";
    bool has_length = false;
    for (const auto &[name, value] : answer.headers) {
        out += name + ": " + value + "\r\n";
        has_length = has_length || same_name(name, "Content-Length");
    }
    // The length covers every repeat: a 1 MiB body with repeat 4096 announces 4 GiB while only one
    // copy is held. With gzip it is the coded size times repeat.
    if (!has_length) out += "Content-Length: " + std::to_string(body.size() * answer.repeat) + "\r\n";
    if (answer.gzip) out += "Content-Encoding: gzip\r\n";
    out += "Connection: close\r\n\r\n";
    if (!channel.write_all(out)) return;

    for (size_t i = 0; i < answer.repeat; ++i) {
        // body_bytes_sent_ counts the bytes written after coding, for each repeat.
        if (answer.drip.count() == 0) {
            if (!channel.write_all(body)) return;
            body_bytes_sent_ += body.size();
            continue;
        }
        // One byte per pause: a 10-byte body at kSlowDrip takes about 10 seconds per repeat, cut
        // short when the node stops.
        for (char c : body) {
            if (!pause(answer.drip) || !channel.write_all(std::string_view(&c, 1))) return;
            ++body_bytes_sent_;
        }
    }
}

}  // namespace brisvane
