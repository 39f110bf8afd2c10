// The command table: every command the page can invoke, by exact name.
//
// Commands are grouped by concern; each group file (cmd_<group>.cpp) defines
// its handlers and returns its rows. Names are matched byte for byte.
#include "commands/commands.hpp"

#include <vector>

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

}  // namespace brisvane
