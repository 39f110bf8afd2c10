// get_balances on an EVM network with six listed tokens (the two built-ins of
// "ethereum" and four custom ones): one balance call and six token calls,
// each a new connection, against a node on loopback that answers at once.
// Beside it, the same seven POSTs made with libcurl alone, one new handle
// each with the client's options, and the seven calls through the JSON-RPC
// client alone. The command should cost at most 1.1 times the bare POSTs:
// the wallet's own work (vault, settings, network table, request and answer
// JSON) must stay small beside the connections. Compare the "min" rows: other
// work on the machine only ever adds time.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc/rpc.hpp"
#include "networks/tokens.hpp"
#include "commands/commands.hpp"
#include "frame/frame.hpp"
#include "service/service.hpp"
#include "vault/vault_file.hpp"

#include "recovery_phrases.hpp"
#include "temp_dir.hpp"
#include "wallet_places.hpp"

namespace {

// The fastest repetition, the steadiest figure on a busy machine.
double fastest(const std::vector<double> &times) { return *std::ranges::min_element(times); }

const std::string kOwner = brisvane::lowercase(brisvane::abandon_about().account(0).evm);

// A JSON-RPC node reduced to what the benchmark needs: one thread, one
// connection at a time, an answer by method, then the connection is closed.
class LoopbackNode {
public:
    LoopbackNode() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackNode() {
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
        for (int fd : {listen_fd_, wake_[0], wake_[1]}) ::close(fd);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    static std::string answer_for(const std::string &request) {
        // 2 ETH; a balance of 2.5 units of a 6-decimals token.
        const std::string result = request.find("eth_getBalance") != std::string::npos
                                       ? R"("0x1bc16d674ec80000")"
                                       : R"("0x00000000000000000000000000000000000000000000000000000000002625a0")";
        const std::string body = R"({"id":1,"jsonrpc":"2.0","result":)" + result + "}";
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    static void exchange(int fd) {
        std::string request;
        char buffer[4096];
        size_t need = std::string::npos;  // bytes of the whole request, once the head is in
        while (request.size() < need) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            request.append(buffer, static_cast<size_t>(n));
            if (need == std::string::npos) {
                const size_t head_end = request.find("\r\n\r\n");
                if (head_end == std::string::npos) continue;
                const size_t at = request.find("Content-Length: ");
                const size_t length = at < head_end ? std::stoul(request.substr(at + 16)) : 0;
                need = head_end + 4 + length;
            }
        }
        const std::string reply = answer_for(request);
        for (size_t sent = 0; sent < reply.size();) {
            const ssize_t n = ::write(fd, reply.data() + sent, reply.size() - sent);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    void serve() {
        for (;;) {
            pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            exchange(fd);
            ::close(fd);
        }
    }

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
};

// A data folder with a vault and four custom tokens of "ethereum", and the
// node behind BRISVANE_RPC_ETHEREUM; removed at exit.
struct BalancesSetup {
    LoopbackNode node;
    brisvane::TempDir home;

    BalancesSetup() {
        ::setenv("BRISVANE_HOME", home.path().c_str(), 1);
        ::setenv("BRISVANE_RPC_ETHEREUM", node.url().c_str(), 1);

        const brisvane::VaultFile vault =
            brisvane::test_vault(brisvane::test_wallet_id, {brisvane::test_accounts()[0]});
        if (!brisvane::save_vault(vault)) throw std::runtime_error("cannot write the vault");

        brisvane::Settings settings;
        for (const char *address : {"0x6b175474e89094c44da98b954eedeac495271d0f", "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2",
                                    "0x514910771af9ca656af840dff83e8264ecf986ca", "0x1f9840a85d5af5bf1d1762f925bdaddc4201f984"})
            settings.tokens.push_back({"ethereum", address, "TKN", 18});
        if (!brisvane::save_settings(settings)) throw std::runtime_error("cannot write the settings");
        if (brisvane::token_list("ethereum").size() != 6) throw std::runtime_error("expected six listed tokens");
    }
};

BalancesSetup &setup() {
    static BalancesSetup on_disk;
    return on_disk;
}

const brisvane::CommandRow &get_balances_row() {
    for (const auto &row : brisvane::command_table())
        if (row.name == "get_balances") return row;
    throw std::runtime_error("get_balances is not in the table");
}

// The command's handler on the benchmark's own thread: arguments, body, result.
void BM_get_balances_six_tokens(benchmark::State &state) {
    setup();
    const auto &row = get_balances_row();
    auto inner = std::make_shared<brisvane::Inner>();
    const nlohmann::json args = {{"network", "ethereum"}, {"account", 0}};
    for (auto _ : state) {
        brisvane::Reply reply = brisvane::run_command(row, args, inner);
        if (!reply) {
            state.SkipWithError(reply.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_get_balances_six_tokens)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);

// The same request as the page sends it: through the table and the blocking
// pool, the answer waited for.
void BM_get_balances_six_tokens_through_pool(benchmark::State &state) {
    setup();
    auto service = brisvane::make_service(nullptr);
    const nlohmann::json args = {{"network", "ethereum"}, {"account", 0}};
    std::mutex mutex;
    std::condition_variable answered;
    for (auto _ : state) {
        std::optional<brisvane::Reply> reply;
        const bool handled = brisvane::dispatch_command(*service, "get_balances", nlohmann::json(args), [&](brisvane::Reply r) {
            std::lock_guard guard(mutex);
            reply = std::move(r);
            answered.notify_one();
        });
        std::unique_lock lock(mutex);
        answered.wait(lock, [&] { return reply.has_value(); });
        if (!handled || !*reply) {
            state.SkipWithError(handled ? reply->error().c_str() : "not in the table");
            break;
        }
        benchmark::DoNotOptimize(*reply);
    }
}
BENCHMARK(BM_get_balances_six_tokens_through_pool)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);

// The seven calls alone, through the JSON-RPC client: what the command adds
// beside them is its own work; what they add beside the bare POSTs is the
// client's.
void BM_seven_rpc_calls(benchmark::State &state) {
    const std::string url = setup().node.url();
    const std::string owner_word = std::string(24, '0') + std::string(kOwner).substr(2);
    const nlohmann::json call = {{"data", "0x70a08231" + owner_word}, {"to", "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"}};
    for (auto _ : state) {
        auto balance = brisvane::rpc_call(url, "eth_getBalance", nlohmann::json::array({kOwner, "latest"}));
        if (!balance) {
            state.SkipWithError(balance.error().render().c_str());
            break;
        }
        for (int i = 0; i < 6; ++i) {
            auto token = brisvane::rpc_call(url, "eth_call", nlohmann::json::array({call, "latest"}));
            benchmark::DoNotOptimize(token);
        }
    }
}
BENCHMARK(BM_seven_rpc_calls)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);

size_t keep_body(char *data, size_t size, size_t count, void *user) {
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}
size_t skip_header(char *, size_t size, size_t count, void *) { return size * count; }

// One POST as rpc_call makes it: a new handle, the same options, the body kept.
bool bare_post(const std::string &url, const std::string &body) {
    CURL *c = curl_easy_init();
    if (!c) return false;
    curl_slist *headers = nullptr;
    for (const char *h : {"Content-Type: application/json", "accept-encoding: gzip", "Expect:"})
        headers = curl_slist_append(headers, h);
    std::string answer;
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "libcurl");
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 20'000L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CAINFO, static_cast<const char *>(nullptr));
    curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &skip_header);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &keep_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    const bool ok = curl_easy_perform(c) == CURLE_OK && !answer.empty();
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return ok;
}

// The request bodies of the command's seven calls: the balance, then six
// token balances.
std::vector<std::string> seven_bodies() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string owner_word = std::string(24, '0') + std::string(kOwner).substr(2);
    std::vector<std::string> bodies = {R"({"id":1,"jsonrpc":"2.0","method":"eth_getBalance","params":[")" +
                                       std::string(kOwner) + R"(","latest"]})"};
    for (int i = 0; i < 6; ++i)
        bodies.push_back(R"({"id":1,"jsonrpc":"2.0","method":"eth_call","params":[{"data":"0x70a08231)" + owner_word +
                         R"(","to":"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"},"latest"]})");
    return bodies;
}

void BM_seven_bare_posts(benchmark::State &state) {
    const std::string url = setup().node.url();
    const std::vector<std::string> bodies = seven_bodies();
    for (auto _ : state) {
        for (const auto &body : bodies)
            if (!bare_post(url, body)) {
                state.SkipWithError("a bare POST failed");
                return;
            }
    }
}
BENCHMARK(BM_seven_bare_posts)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);

// The two side by side, one after the other in every round, so that a busy
// machine weighs on both alike: "ratio" is the command's time over the bare
// POSTs' time (target: at most 1.1).
void BM_get_balances_against_bare_posts(benchmark::State &state) {
    const auto &row = get_balances_row();
    auto inner = std::make_shared<brisvane::Inner>();
    const nlohmann::json args = {{"network", "ethereum"}, {"account", 0}};
    const std::vector<std::string> bodies = seven_bodies();
    const std::string url = setup().node.url();
    using Clock = std::chrono::steady_clock;
    Clock::duration command{}, bare{};
    for (auto _ : state) {
        const auto start = Clock::now();
        brisvane::Reply reply = brisvane::run_command(row, args, inner);
        const auto middle = Clock::now();
        bool posted = true;
        for (const auto &body : bodies) posted = bare_post(url, body) && posted;
        command += middle - start;
        bare += Clock::now() - middle;
        if (!reply || !posted) {
            state.SkipWithError(!reply ? reply.error().c_str() : "a bare POST failed");
            return;
        }
    }
    const auto micros = [&](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["command_us"] = micros(command);
    state.counters["bare_us"] = micros(bare);
    state.counters["ratio"] = micros(command) / micros(bare);
}
BENCHMARK(BM_get_balances_against_bare_posts)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

