// A scripted JSON-RPC node for tests: a real HTTP/1.1 server on 127.0.0.1
// (an ephemeral port), optionally behind TLS with a self-signed certificate,
// so the client's whole network path runs as it does against a real node.
//
// Every request is recorded (method, target, headers, exact body bytes) and
// answered from the script:
//
//   FakeNode node;
//   node.on("eth_chainId", nlohmann::json("0xaa36a7"));          // a "result"
//   node.on("eth_getTransactionCount", nlohmann::json("0x0"));   // queued in order:
//   node.on("eth_getTransactionCount", nlohmann::json("0x1"));   //   0x0, then 0x1, 0x1, ...
//   node.on("eth_call", NodeAnswer::rpc_error(3, "execution reverted"));
//   node.at("/r1", NodeAnswer::redirect(302, "/r2"));            // by target, before methods
//   node.at("/r2", NodeAnswer::raw(502, "<html>bad gateway</html>", "text/html"));
//   ... rpc_call(node.url(), "eth_chainId", nlohmann::json::array()) ...
//   EXPECT_EQ(node.requests().at(0).body, R"({"id":1,"jsonrpc":"2.0","method":"eth_chainId","params":[]})");
//
// The answers of one method (or one target) are used in the order they were
// scripted; the last one then repeats. An answer can also be computed from
// the request:
//
//   node.on("eth_call", [](const NodeRequest &r) {
//       return NodeAnswer::result(r.params.at(0).at("to") == token ? balance : nlohmann::json("0x"));
//   });
//
// A request is answered by the first that applies: its target's queue, its
// method's queue, its method's function, the function given to handle(), and
// last a JSON-RPC "method not found" error (-32601).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisvane {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct NodeRequest {
    std::string method;   // HTTP method, "POST"
    std::string target;   // request target, "/" or "/r1?x=1"
    HeaderList headers;   // in order, names as sent
    std::string body;     // exact bytes
    // When the body is a JSON object with a string "method": that method and
    // its "params" (null when absent). Otherwise empty and null.
    std::string rpc_method;
    nlohmann::json params;

    // The value of the first header with that name (any case), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// One scripted answer.
struct NodeAnswer {
    int status = 200;
    HeaderList headers;  // sent as given, after the status line
    std::string body;    // sent `repeat` times over
    size_t repeat = 1;   // a huge answer without holding it in memory
    bool gzip = false;   // body sent gzip-coded, with "Content-Encoding: gzip"
    std::chrono::milliseconds delay{0};  // before the head
    std::chrono::milliseconds drip{0};   // between body bytes (0: all at once)
    bool close_without_answer = false;   // read the request, then hang up

    // 200 {"id":1,"jsonrpc":"2.0","result":<value>}
    static NodeAnswer result(nlohmann::json value);
    // 200 {"error":<error>,"id":1,"jsonrpc":"2.0"}; any JSON value as the error.
    static NodeAnswer error(nlohmann::json error);
    // 200 {"error":{"code":<code>,"message":<message>},"id":1,"jsonrpc":"2.0"}
    static NodeAnswer rpc_error(int64_t code, std::string message);
    // The body exactly as given (any bytes), with its status and content type.
    static NodeAnswer raw(int status, std::string body, std::string content_type = "application/json");
    // An empty body with "Location: <location>".
    static NodeAnswer redirect(int status, std::string location);
    // Hangs up after reading the request.
    static NodeAnswer hang_up();
};

using NodeHandler = std::function<NodeAnswer(const NodeRequest &)>;

// For answers that must come only after a client's deadline that a test
// waits out (kWaitedOutDeadline, patience.hpp), however a loaded machine runs
// them: a delay no such client waits through, and a drip that takes a short
// body past it. The node cuts both short when it goes away.
inline constexpr std::chrono::milliseconds kNeverAnswered = std::chrono::minutes(10);
inline constexpr std::chrono::milliseconds kSlowDrip = std::chrono::seconds(1);

class FakeNode {
public:
    enum class Scheme { http, https };

    // Starts listening at once. With https, a new self-signed certificate for
    // 127.0.0.1 is made, which no public root vouches for.
    explicit FakeNode(Scheme scheme = Scheme::http);
    // Stops the server, cutting open connections short.
    ~FakeNode();
    FakeNode(const FakeNode &) = delete;
    FakeNode &operator=(const FakeNode &) = delete;

    uint16_t port() const { return port_; }
    // The https node's certificate (PEM), for a test that trusts it.
    const std::string &certificate_pem() const;
    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(std::string_view path = "/") const;

    // Queues an answer for requests whose JSON-RPC method is `method`.
    void on(const std::string &method, NodeAnswer answer);
    void on(const std::string &method, nlohmann::json result) { on(method, NodeAnswer::result(std::move(result))); }
    // Queues an answer for requests to `target` (exact, query included); a
    // target's answers take precedence over the method's.
    void at(const std::string &target, NodeAnswer answer);
    // Answers every request for `method` with what `handler` makes of it.
    void on(const std::string &method, NodeHandler handler);
    // Answers the requests that nothing scripted answers.
    void handle(NodeHandler handler);

    // From now on every new connection is refused, as by a node that went
    // away; connections already open are still served. A handler may call it.
    void refuse_connections();

    // Every request so far, in arrival order.
    std::vector<NodeRequest> requests() const;
    // Those whose JSON-RPC method is `rpc_method`.
    std::vector<NodeRequest> requests(std::string_view rpc_method) const;
    // Body bytes written to all clients so far (after gzip coding).
    uint64_t body_bytes_sent() const { return body_bytes_sent_; }

private:
    struct Tls;
    class Channel;

    void accept_loop();
    void serve(int fd);
    void exchange(Channel &channel);
    NodeAnswer answer_for(const NodeRequest &request);
    bool pause(std::chrono::milliseconds how_long);  // false when stopping

    std::unique_ptr<Tls> tls_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    uint16_t port_ = 0;
    std::string scheme_;

    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    bool refusing_ = false;
    std::vector<NodeRequest> requests_;
    std::map<std::string, std::deque<NodeAnswer>> by_method_;
    std::map<std::string, std::deque<NodeAnswer>> by_target_;
    std::map<std::string, NodeHandler> method_handlers_;
    NodeHandler handler_;
    std::set<int> open_fds_;
    std::vector<std::thread> connections_;
    std::atomic<uint64_t> body_bytes_sent_{0};

    std::thread acceptor_;
};

// The bytes gzip-coded (RFC 1952), for answers built by hand.
std::string gzip_bytes(std::string_view bytes);

}  // namespace brisvane
