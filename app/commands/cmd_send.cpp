// The two steps of a send: prepare_send (check and price a transfer, keep it
// as the pending send, answer with its review) and confirm_send (sign and
// broadcast the pending send the review named). Both run on the blocking
// pool: they wait on the network's node.
#include <optional>
#include <string>

#include "commands/commands.hpp"
#include "commands/send.hpp"

namespace brisvane {

namespace {

[[nodiscard]] CommandResult prepare_send(Call &call) {
    auto args = call.read(arg::text("network"), arg::u32("account"), arg::text("to"), arg::text("amount"),
                          arg::optional_text("token"));
    if (!args) return std::unexpected(std::move(args.error()));
    const auto &[network, account, to, amount, token] = *args;
    std::optional<std::string_view> token_view;
    if (token) token_view = *token;

    auto prepared = prepare_send_blocking(call.state(), network, account, to, amount, token_view);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return serialize_prepare_send_result(*prepared);
}

[[nodiscard]] CommandResult confirm_send(Call &call) {
    auto args = call.read(arg::u64("id"));
    if (!args) return std::unexpected(std::move(args.error()));
    const auto &[id] = *args;

    auto sent = confirm_send_blocking(call.state(), id);
    if (!sent) return std::unexpected(std::move(sent.error()));
    return serialize_send_result(*sent);
}

constexpr CommandRow kRows[] = {
    {"prepare_send", Runs::blocking_pool, prepare_send},
    {"confirm_send", Runs::blocking_pool, confirm_send},
};

}  // namespace

std::span<const CommandRow> send_commands() { return kRows; }

}  // namespace brisvane
