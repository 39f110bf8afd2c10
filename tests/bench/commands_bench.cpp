// The inline commands as dispatch_command runs them on the caller's thread:
// argument reading, the body and the JSON of the result. Those without a
// volume scan should stay far below a millisecond; get_status and lock with
// a vault scan the mounted volumes and read the stick's key file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "commands/commands.hpp"
#include "frame/frame.hpp"
#include "vault/key_file.hpp"
#include "service/service.hpp"
#include "vault/vault_file.hpp"

#include "temp_dir.hpp"
#include "wallet_places.hpp"

namespace {

using brisvane::Reply;

// A data folder with a vault and a folder with its key file, offered as the
// stick; removed at exit.
struct WalletOnDisk {
    brisvane::TempDir root;
    std::string with_vault = root / "home";
    std::string without_vault = root / "empty-home";
    std::string stick = root / "STICK";

    WalletOnDisk() {
        for (const auto &dir : {with_vault, without_vault, stick}) std::filesystem::create_directory(dir);

        const brisvane::VaultFile vault =
            brisvane::test_vault(brisvane::test_wallet_id, {brisvane::test_accounts()[0]});
        ::setenv("BRISVANE_HOME", with_vault.c_str(), 1);
        if (!brisvane::save_vault(vault)) throw std::runtime_error("cannot write the vault");
        brisvane::StickSecret secret;
        secret.bytes.fill(0x5a);
        if (!brisvane::write_key_file(stick, vault.wallet_id, secret)) throw std::runtime_error("cannot write the key");
        ::setenv("BRISVANE_TEST_MOUNT", stick.c_str(), 1);
    }
};

WalletOnDisk &wallet() {
    static WalletOnDisk on_disk;
    return on_disk;
}

void use_home(bool with_vault) {
    ::setenv("BRISVANE_HOME", (with_vault ? wallet().with_vault : wallet().without_vault).c_str(), 1);
}

void run(benchmark::State &state, brisvane::Service &service, std::string_view name, const nlohmann::json &args) {
    Reply reply;
    const bool handled =
        brisvane::dispatch_command(service, name, nlohmann::json(args), [&](Reply r) { reply = std::move(r); });
    if (!handled || !reply) state.SkipWithError(handled ? reply.error().c_str() : "not in the table");
    benchmark::DoNotOptimize(reply);
}

std::shared_ptr<brisvane::Service> make() { return brisvane::make_service(nullptr); }

void BM_get_networks(benchmark::State &state) {
    auto service = make();
    const auto args = nlohmann::json::object();
    for (auto _ : state) run(state, *service, "get_networks", args);
}
BENCHMARK(BM_get_networks)->Unit(benchmark::kMicrosecond);

void BM_generate_phrase(benchmark::State &state) {
    auto service = make();
    // Unsigned, as the page's JSON arrives.
    const nlohmann::json args = {{"words", static_cast<uint64_t>(state.range(0))}};
    for (auto _ : state) run(state, *service, "generate_phrase", args);
}
BENCHMARK(BM_generate_phrase)->Arg(12)->Arg(24)->ArgName("words")->Unit(benchmark::kMicrosecond);

void BM_cancel_send(benchmark::State &state) {
    auto service = make();
    const auto args = nlohmann::json::object();
    const bool pending = state.range(0) != 0;
    // With a pending send, the time includes putting it back each round.
    for (auto _ : state) {
        if (pending)
            service->inner()->pending_send.lock()->emplace(brisvane::PendingSend{1, std::chrono::steady_clock::now()});
        run(state, *service, "cancel_send", args);
    }
}
BENCHMARK(BM_cancel_send)->Arg(0)->Arg(1)->ArgName("pending")->Unit(benchmark::kMicrosecond);

// Arg 0: no vault in the data folder (no volume scan); 1: a vault and its
// stick (scan and key-file read).
void status_command(benchmark::State &state, std::string_view name) {
    use_home(state.range(0) != 0);
    auto service = make();
    const auto args = nlohmann::json::object();
    for (auto _ : state) run(state, *service, name, args);
}

void BM_get_status(benchmark::State &state) { status_command(state, "get_status"); }
BENCHMARK(BM_get_status)->Arg(0)->Arg(1)->ArgName("vault")->Unit(benchmark::kMicrosecond);

void BM_lock(benchmark::State &state) { status_command(state, "lock"); }
BENCHMARK(BM_lock)->Arg(0)->Arg(1)->ArgName("vault")->Unit(benchmark::kMicrosecond);

void BM_list_volumes(benchmark::State &state) {
    wallet();
    auto service = make();
    const auto args = nlohmann::json::object();
    for (auto _ : state) run(state, *service, "list_volumes", args);
}
BENCHMARK(BM_list_volumes)->Unit(benchmark::kMicrosecond);

}  // namespace
