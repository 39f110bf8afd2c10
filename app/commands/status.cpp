// The light commands that answer on the caller's thread: the status, locking,
// dropping the pending send, the volume and network lists, and a new phrase:
// lock, get_status, cancel_send, list_volumes, get_networks, generate_phrase.
#include <climits>

#include "networks/networks.hpp"
#include "commands/commands.hpp"
#include "keys/phrase.hpp"
#include "page_json.hpp"
#include "volumes/volumes.hpp"

namespace brisvane {

namespace {

[[nodiscard]] CommandResult get_status(Call &call) { return status_reply(wallet_status(call.state())); }

[[nodiscard]] CommandResult lock(Call &call) {
    lock_wallet(call.state());
    return status_reply(wallet_status(call.state()));
}

[[nodiscard]] CommandResult cancel_send(Call &call) {
    auto pending = call.state().pending_send.lock();
    pending->reset();
    return std::string("null");
}

[[nodiscard]] CommandResult list_volumes(Call &) { return volumes_json(scan_volumes()); }

[[nodiscard]] CommandResult get_networks(Call &) {
    auto list = networks();
    if (!list) return pass(list);
    return networks_json(*list);
}

[[nodiscard]] CommandResult generate_phrase(Call &call) {
    auto args = call.read(arg::u64("words"));
    if (!args) return pass(args);
    const uint64_t words = std::get<0>(*args);
    // A count beyond the phrase module's parameter must not wrap into a valid
    // one; 0 gets the module's own word-count failure.
    auto phrase = new_phrase(words <= UINT_MAX ? static_cast<unsigned>(words) : 0u);
    if (!phrase) return pass(phrase);
    return phrase_json(phrase->view());
}

constexpr CommandRow kRows[] = {
    {"lock", Runs::main_thread, lock},
    {"get_status", Runs::main_thread, get_status},
    {"cancel_send", Runs::main_thread, cancel_send},
    {"list_volumes", Runs::main_thread, list_volumes},
    {"get_networks", Runs::main_thread, get_networks},
    {"generate_phrase", Runs::main_thread, generate_phrase},
};

}  // namespace

std::span<const CommandRow> status_commands() { return kRows; }

}  // namespace brisvane
