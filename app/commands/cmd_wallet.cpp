// create_wallet and unlock: the two slow commands that set up and open the
// wallet. Both run on the blocking pool (key derivation takes a while).
#include "commands/commands.hpp"
#include "commands/create_wallet.hpp"
#include "commands/unlock.hpp"
#include "page_json.hpp"

namespace brisvane {

namespace {

[[nodiscard]] CommandResult status_result(Result<WalletStatus> status) {
    if (!status) return std::unexpected(std::move(status.error()));
    return serialize_wallet_status(*status);
}

[[nodiscard]] CommandResult create_wallet(Call &call) {
    // The phrase and the password sit in wiped buffers from here on.
    auto args = call.read(arg::secret_text("phrase"), arg::secret_text("password"), arg::text("mount"),
                          arg::boolean("recover"));
    if (!args) return std::unexpected(std::move(args.error()));
    const auto &[phrase, password, mount, recover] = *args;
    return status_result(create_wallet_blocking(call.state(), phrase.view(), password.view(), mount, recover));
}

[[nodiscard]] CommandResult unlock(Call &call) {
    auto args = call.read(arg::secret_text("password"));
    if (!args) return std::unexpected(std::move(args.error()));
    const auto &[password] = *args;
    return status_result(unlock_blocking(call.state(), password.view()));
}

constexpr CommandRow kRows[] = {
    {"create_wallet", Runs::blocking_pool, create_wallet},
    {"unlock", Runs::blocking_pool, unlock},
};

}  // namespace

std::span<const CommandRow> wallet_commands() { return kRows; }

}  // namespace brisvane
