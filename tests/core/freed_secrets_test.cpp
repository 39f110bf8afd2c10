// Runs the custody operations in a process that looks at every heap block
// given back through operator delete, and fails when one still holds a
// secret: the stick secret and its hex text, the phrase, the seed, the
// password, the vault key and the account keys, and passwords and phrases
// (long ones, and short ones that live inside the string object) read from
// command requests, on success and failure paths. The driver run serves real
// requests through the driver's own loop and also looks through the memory
// the process still holds afterwards (heap, thread stacks, data).
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "temp_dir.hpp"
#include "wallet_places.hpp"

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
