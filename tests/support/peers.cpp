/*
 * Starts a peer script under node as a child process and reads its standard output until the first
 * newline. That line, if it parses as a JSON object with a string url, becomes the peer's info;
 * otherwise the reason is kept as text and ready() is false. rpc_call posts one JSON-RPC request
 * with libcurl and sorts the answer into a result, a node error or a failure on the way; the evm_
 * and solana_ helpers build their params and go through it. stop() runs from both the destructor
 * and move assignment, so a peer is ended by whichever object holds it last.
 */
#include "peers.hpp"

#include <cstdlib>
#include <sstream>

#include <curl/curl.h>
#include <unistd.h>

namespace brisvane {

namespace {

using Clock = std::chrono::steady_clock;

// BRISVANE_SOURCE_DIR must be defined when this is compiled; scripts are found under it, not under
// the working directory.
std::string peers_dir() { return std::string(BRISVANE_SOURCE_DIR) + "/tests/peers"; }

// The first executable `name` on the PATH of `env` (else of this process).
std::string find_on_path(const std::string &name, const Environment &env) {
    std::string path;
    // A PATH in env wins even when it is empty, because the child runs with env; only a missing
    // entry falls back to this process's own PATH.
    if (auto it = env.find("PATH"); it != env.end()) {
        path = it->second;
    } else if (const char *own = std::getenv("PATH")) {
        path = own;
    }
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry, as in "a::b" or a trailing colon, is skipped rather than read as the
        // current directory.
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        // The first executable hit in PATH order wins; none at all gives an empty string, which
        // the constructor reports.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// libcurl's write callback appends each chunk to the std::string given as WRITEDATA and returns
// the full count, since a smaller return makes curl abort the transfer.
size_t collect(char *data, size_t size, size_t count, void *out) {
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// Drops an optional 0x, lowers A-F and left-pads to 64 digits, one 32-byte word of call data;
// "0x5" becomes 63 zeros and "5", while 64 digits or more are kept unpadded.
std::string word(std::string_view hex) {
    if (hex.starts_with("0x") || hex.starts_with("0X")) hex.remove_prefix(2);
    std::string out(hex.size() < 64 ? 64 - hex.size() : 0, '0');
    for (char c : hex) out += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return out;
}

}  // namespace

PeerProcess::PeerProcess(Options options) {
    std::string node = find_on_path("node", options.env);
    // Without node no child is started, so child_ stays null and pid() gives -1.
    if (node.empty()) {
        failure_ = "no node program on the PATH";
        return;
    }
    ChildOptions child;
    child.program = node;
    // The script path comes first and the caller's args follow, so node hands those to the script.
    child.args = {peers_dir() + "/" + options.script};
    child.args.insert(child.args.end(), options.args.begin(), options.args.end());
    child.env = options.env;
    child_ = std::make_unique<ChildProcess>(child);

    const auto deadline = Clock::now() + options.ready_timeout;
    std::string output;
    size_t end;
    // Only the first line counts; any bytes after its newline are dropped with output.
    while ((end = output.find('\n')) == std::string::npos) {
        // The time left is recomputed each round, so several short reads share one deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            failure_ = options.script + " gave no ready line within " +
                       std::to_string(options.ready_timeout.count()) + " ms";
            return;
        }
        // A false read ends the wait only once the output has ended; otherwise the loop goes round
        // to the deadline check.
        if (!child_->read_output(output, left) && child_->output_ended()) {
            failure_ = options.script + " ended before it was ready (its reasons are on standard error)";
            return;
        }
    }
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object and so lands in the failure below.
    nlohmann::json line = nlohmann::json::parse(output.substr(0, end), nullptr, false);
    if (!line.is_object() || !line.contains("url") || !line["url"].is_string()) {
        failure_ = options.script + " wrote a ready line without a url: " + output.substr(0, end);
        return;
    }
    // info_ is set only here, after every failure branch has returned, so ready() and a non-null
    // info() go together.
    info_ = std::move(line);
}

PeerProcess::~PeerProcess() { stop(); }

void PeerProcess::stop() {
    // A null child_ means never started or moved from, so stop() may run more than once.
    if (!child_) return;
    // The peer ends when its input closes; given a moment, it tidies up after
    // itself. The child's own destructor kills it if it has not gone by then.
    child_->close_input();
    (void)child_->wait(std::chrono::seconds(5));
    child_.reset();
}

// The moved-from unique_ptr is left null, so the old object's destructor does nothing.
PeerProcess::PeerProcess(PeerProcess &&) noexcept = default;

PeerProcess &PeerProcess::operator=(PeerProcess &&other) noexcept {
    if (this != &other) {
        // Ends this object's own peer first, so assigning over a running peer does not leave it
        // behind.
        stop();
        child_ = std::move(other.child_);
        info_ = std::move(other.info_);
        failure_ = std::move(other.failure_);
    }
    return *this;
}

std::string PeerProcess::url() const {
    // The guard gives an unready peer an empty url instead of reading a string from null.
    return info_.is_object() && info_.contains("url") ? info_["url"].get<std::string>() : std::string();
}

pid_t PeerProcess::pid() const { return child_ ? child_->pid() : -1; }

PeerProcess start_evm_node(std::vector<std::string> args) {
    PeerProcess::Options options;
    options.script = "evm-node.js";
    options.args = std::move(args);
    return PeerProcess(std::move(options));
}

PeerProcess start_solana_node(std::vector<std::string> args) {
    PeerProcess::Options options;
    options.script = "solana-node.js";
    options.args = std::move(args);
    return PeerProcess(std::move(options));
}

RpcReply rpc_call(const std::string &url, std::string_view method, const nlohmann::json &params,
                  std::chrono::milliseconds timeout) {
    RpcReply reply;
    const std::string body =
        nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}.dump();
    // The handle is released with curl_easy_cleanup on every return path.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        reply.failure = "curl_easy_init failed";
        return reply;
    }
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::string answer;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    // The time limit covers the whole transfer, connecting included.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // NOSIGNAL keeps curl from using signals for its time limits, which matters when threads share
    // the process.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // Bypasses any proxy from the environment so the local peers are reached directly.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    CURLcode code = curl_easy_perform(curl.get());
    // The header list has to outlive the transfer, so it is freed only after perform.
    curl_slist_free_all(headers);
    if (code != CURLE_OK) {
        // curl's own detailed message when it wrote one, else the generic text of the code.
        reply.failure = std::string(method) + ": " + (error[0] ? error : curl_easy_strerror(code));
        return reply;
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
    // A non-200 status and a body that is not a JSON object both land here, with the raw body kept
    // for the test's message.
    if (status != 200 || !parsed.is_object()) {
        reply.failure = std::string(method) + ": HTTP " + std::to_string(status) + ": " + answer;
        return reply;
    }
    // The node's error object is kept as is; failure gets its message, or the whole object dumped
    // when there is no string message.
    if (parsed.contains("error")) {
        reply.error = parsed["error"];
        reply.failure = std::string(method) + ": " +
                        (reply.error.contains("message") && reply.error["message"].is_string()
                             ? reply.error["message"].get<std::string>()
                             : reply.error.dump());
        return reply;
    }
    if (!parsed.contains("result")) {
        reply.failure = std::string(method) + ": an answer with neither result nor error: " + answer;
        return reply;
    }
    reply.ok = true;
    reply.result = parsed["result"];
    return reply;
}

std::string hex_quantity(u128 value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string reversed;
    do {
        // Digits come out low nibble first and are reversed; the do-while makes 0 give "0x0", and
        // 255 gives "ff" and then "0xff".
        reversed += digits[static_cast<unsigned>(value & 0xf)];
        value >>= 4;
    } while (value != 0);
    return "0x" + std::string(reversed.rbegin(), reversed.rend());
}

RpcReply evm_set_balance(const PeerProcess &evm, std::string_view address, u128 wei_amount) {
    // params is a two-element array: the address and the balance as a hex quantity.
    return rpc_call(evm.url(), "hardhat_setBalance", {address, hex_quantity(wei_amount)});
}

RpcReply evm_mint(const PeerProcess &evm, std::string_view address, u128 amount) {
    // Checked first because the call data below is taken from info(), which is null for a failed
    // peer.
    if (!evm.ready()) {
        RpcReply reply;
        reply.failure = "the EVM node is not ready: " + evm.failure();
        return reply;
    }
    const nlohmann::json &info = evm.info();
    // The call data is the selector from the ready line, then the address and the amount, each as
    // a 64-digit word.
    std::string data =
        info.value("mint_selector", std::string()) + word(address) + word(hex_quantity(amount));
    // Sent from the deployer the ready line names to the token it names.
    nlohmann::json tx = {{"from", info.value("deployer", std::string())},
                         {"to", info.value("token", std::string())},
                         {"data", data}};
    return rpc_call(evm.url(), "eth_sendTransaction", nlohmann::json::array({tx}));
}

RpcReply solana_airdrop(const PeerProcess &solana, std::string_view address, uint64_t lamports) {
    // The lamports go as a decimal string, not a JSON number.
    return rpc_call(solana.url(), "test_airdrop", {address, std::to_string(lamports)});
}

}  // namespace brisvane
