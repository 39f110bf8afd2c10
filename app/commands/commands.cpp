// The command table: every command the page can invoke, by exact name.
//
// Commands are grouped by concern; each group file defines its handlers and
// bodies and returns its rows. Names are matched byte for byte.
#include "commands/commands.hpp"

#include <vector>

#include "page_json.hpp"
#include "vault/vault_file.hpp"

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

Result<AccountOnNetwork> find_account_on_network(std::string_view network_id, uint32_t account) {
    auto vault = load_vault();
    if (!vault) return pass(vault);
    auto network = network_by_id(network_id);
    if (!network) return pass(network);
    auto meta = account_by_index(vault->accounts, account);
    if (!meta) return pass(meta);
    return AccountOnNetwork{std::move(*network), **meta};
}

CommandResult status_reply(Result<WalletStatus> status) {
    if (!status) return pass(status);
    return serialize_wallet_status(*status);
}

}  // namespace brisvane
