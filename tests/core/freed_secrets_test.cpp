// Runs the custody operations in a process that looks at every heap block
// given back through operator delete, and fails when one still holds a
// secret: the stick secret and its hex text, the phrase, the seed, the
// password, the vault key and the account keys, and passwords and phrases
// (long ones, and short ones that live inside the string object) read from
// command requests, on success and failure paths. The driver run serves real
// requests through the driver's own loop and also looks through the memory
// the process still holds afterwards (heap, thread stacks, data).
// Signing keys are looked for after sends signed, refused and confirmed.
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "fake_node.hpp"
#include "temp_dir.hpp"
#include "wallet_places.hpp"

namespace brisvane {
namespace {

TEST(FreedSecrets, NoReleasedBlockHoldsASecret) {
    TempDir stick;
    const std::vector<std::vector<std::string>> runs = {{"key-file", stick.path()}, {"phrase"}, {"vault"}, {"keys"},
                                                              {"request"}, {"window-reply"}};
    for (const auto &args : runs) {
        ChildOptions options;
        options.program = test_program_path("freed_secret_probe");
        options.args = args;
        const ProgramRun run = run_program(options);
        EXPECT_TRUE(run.status.exited && run.status.code == 0) << args[0] << ": " << run.output;
        EXPECT_EQ(run.output, "done\n") << args[0];
    }
}

// Signing needs a node: this one serves Sepolia and Solana Devnet, and on
// the path /refuse refuses every broadcast.
TEST(FreedSecrets, NoReleasedBlockHoldsASigningKey) {
    FakeNode node;
    node.handle([](const NodeRequest &request) {
        const std::string &method = request.rpc_method;
        if (method == "eth_chainId") return NodeAnswer::result("0xaa36a7");
        if (method == "getGenesisHash") return NodeAnswer::result("EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG");
        if (method == "getLatestBlockhash")
            return NodeAnswer::result(
                {{"context", {{"slot", 1}}}, {"value", {{"blockhash", "4vJ9JU1bJJE96FWSJKvHsmmFADCg4gpZQff4P3bkLKiR"}}}});
        if (request.target == "/refuse") return NodeAnswer::rpc_error(-32000, "refused");
        return NodeAnswer::result(nullptr);
    });
    ChildOptions options;
    options.program = test_program_path("freed_secret_probe");
    options.args = {"sign", node.url()};
    const ProgramRun run = run_program(options);
    EXPECT_TRUE(run.status.exited && run.status.code == 0) << run.output;
    EXPECT_EQ(run.output, "done\n");
    // Both transfers were signed and broadcast, to each node path.
    size_t broadcasts = 0;
    for (const auto &request : node.requests())
        broadcasts += request.rpc_method == "eth_sendRawTransaction" || request.rpc_method == "sendTransaction";
    EXPECT_EQ(broadcasts, 4u);
}

// confirm_send with a session and its stick: sent, refused by the node and
// refused before signing. Neither the seed copy nor a derived key is left
// in a released block.
TEST(FreedSecrets, NoReleasedBlockHoldsASecretOfAConfirmation) {
    FakeNode node;
    node.handle([](const NodeRequest &request) {
        const std::string &method = request.rpc_method;
        if (method == "eth_chainId") return NodeAnswer::result("0xaa36a7");
        if (method == "getGenesisHash") return NodeAnswer::result("EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG");
        if (method == "getLatestBlockhash")
            return NodeAnswer::result(
                {{"context", {{"slot", 1}}}, {"value", {{"blockhash", "4vJ9JU1bJJE96FWSJKvHsmmFADCg4gpZQff4P3bkLKiR"}}}});
        if (request.target == "/refuse") return NodeAnswer::rpc_error(-32000, "refused");
        return NodeAnswer::result(nullptr);
    });
    TempDir stick;
    write_test_key(stick.path(), test_wallet_id);
    ChildOptions options;
    options.program = test_program_path("freed_secret_probe");
    options.args = {"confirm", node.url(), std::string(test_wallet_id)};
    options.env = with(minimal_environment(), {{"BRISVANE_TEST_MOUNT", stick.path()}});
    const ProgramRun run = run_program(options);
    EXPECT_TRUE(run.status.exited && run.status.code == 0) << run.output;
    EXPECT_EQ(run.output, "done\n");
    size_t broadcasts = 0;
    for (const auto &request : node.requests())
        broadcasts += request.rpc_method == "eth_sendRawTransaction" || request.rpc_method == "sendTransaction";
    EXPECT_EQ(broadcasts, 4u) << "sent and refused, each kind; the sender check stops before any broadcast";
}

// The probe's wallet: its phrase sealed under its password.
constexpr std::string_view kProbePhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr std::string_view kProbePassword = "Qz7!short-pw";

TEST(FreedSecrets, TheDriverKeepsNoPasswordOrPhraseOnceItHasAnswered) {
    WalletPlaces places;
    save_test_vault(kProbePhrase, kProbePassword, places.stick.path());
    ChildOptions options;
    options.program = test_program_path("freed_secret_probe");
    options.args = {"driver"};
    options.env = with(minimal_environment(),
                       {{"BRISVANE_HOME", places.home.path()}, {"BRISVANE_TEST_MOUNT", places.stick.path()}});
    const ProgramRun run = run_program(options);
    EXPECT_TRUE(run.status.exited && run.status.code == 0) << run.output;
    EXPECT_EQ(run.output, "done\n");
}

}  // namespace
}  // namespace brisvane
