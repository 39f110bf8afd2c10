// Runs the custody operations in a process that looks at every heap block
// given back through operator delete, and fails when one still holds a
// secret: the stick secret and its hex text, the phrase, the seed, the
// password, the vault key and the account keys, and a password read from a
// command request, and the keys that sign a transfer, on success and
// failure paths.
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "fake_node.hpp"
#include "temp_dir.hpp"

namespace brisvane {
namespace {

TEST(FreedSecrets, NoReleasedBlockHoldsASecret) {
    TempDir stick;
    const std::vector<std::vector<std::string>> runs = {{"key-file", stick.path()}, {"phrase"}, {"vault"}, {"keys"},
                                                              {"request"}};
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

}  // namespace
}  // namespace brisvane
