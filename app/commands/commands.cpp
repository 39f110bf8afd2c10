// The command table: every command the page can invoke, by exact name.
//
// Commands are grouped by concern; each group file defines its handlers and
// bodies and returns its rows. Names are matched byte for byte.
#include "commands/commands.hpp"

#include <vector>

#include "page_json.hpp"

namespace brisvane {

std::span<const CommandRow> command_table() {
    static const std::vector<CommandRow> rows = [] {
        std::vector<CommandRow> all;
        for (auto group : {status_commands(), wallet_commands(), account_commands(), balance_commands(),
                           send_commands()})
            all.insert(all.end(), group.begin(), group.end());
        return all;
    }();
    return rows;
}

std::shared_ptr<Service> make_service(EventSink emit) { return make_service_with(command_table(), std::move(emit)); }

CommandResult status_reply(Result<WalletStatus> status) {
    if (!status) return std::unexpected(std::move(status.error()));
    return serialize_wallet_status(*status);
}

}  // namespace brisvane
