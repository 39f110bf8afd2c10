// The table of the commands the page can invoke, and the service that
// answers them.
#pragma once

#include <memory>
#include <span>

#include "frame/frame.hpp"
#include "service/service.hpp"

namespace brisvane {

std::span<const CommandRow> command_table();

// The program's service: the shared state, command_table() and the blocking
// pool, created empty.
std::shared_ptr<Service> make_service(EventSink emit);

// The groups the table is made of, one per cmd_<group>.cpp.
// lock, get_status, cancel_send, list_volumes, get_networks, generate_phrase
std::span<const CommandRow> status_commands();
// create_wallet, unlock
std::span<const CommandRow> wallet_commands();
// import_vault, add_account, rename_account
std::span<const CommandRow> account_commands();
// get_balances, add_token
std::span<const CommandRow> balance_commands();
// prepare_send, confirm_send
std::span<const CommandRow> send_commands();

}  // namespace brisvane
