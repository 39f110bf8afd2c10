// The table of the commands the page can invoke, the service that answers
// them, and what the command groups share.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "frame/frame.hpp"
#include "keys/account.hpp"
#include "networks/networks.hpp"
#include "service/service.hpp"
#include "service/status.hpp"

namespace brisvane {

std::span<const CommandRow> command_table();

// The program's service: the shared state, command_table() and the blocking
// pool, created empty.
std::shared_ptr<Service> make_service(EventSink emit);

// The groups the table is made of, one file per group holding its rows,
// handlers and bodies.
// status.cpp: lock, get_status, cancel_send, list_volumes, get_networks, generate_phrase
std::span<const CommandRow> status_commands();
// wallet.cpp: create_wallet, unlock, import_vault
std::span<const CommandRow> wallet_commands();
// accounts.cpp: add_account, rename_account
std::span<const CommandRow> account_commands();
// balances.cpp: get_balances, add_token
std::span<const CommandRow> balance_commands();
// send.cpp: prepare_send, confirm_send
std::span<const CommandRow> send_commands();

// What a command about one account on one network starts from: the vault
// loaded, the network looked up by id, then the account by index, failing
// with the first of their errors in that order.
struct AccountOnNetwork {
    Network network;
    AccountMeta account;
};
[[nodiscard]] Result<AccountOnNetwork> find_account_on_network(std::string_view network_id, uint32_t account);

// The reply of every command that answers with the wallet status: its JSON
// form (serialize_wallet_status), or the failure of the work before it.
[[nodiscard]] CommandResult status_reply(Result<WalletStatus> status);

}  // namespace brisvane
