// The vault's account list and the import of a vault made elsewhere:
// import_vault, add_account, rename_account. All three run on the main thread
// and answer with the wallet status.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "base/text.hpp"
#include "commands/commands.hpp"
#include "keys/account_keys.hpp"
#include "page_json.hpp"
#include "service/status.hpp"
#include "vault/vault_import.hpp"
#include "volumes/volumes.hpp"

namespace brisvane {

namespace {

[[nodiscard]] CommandResult status_reply(Inner &inner) { return serialize_wallet_status(wallet_status(inner)); }

// The name as typed, without Unicode white space at either end.
std::string trimmed_name(std::string_view typed) { return std::string(trim_white_space(typed)); }

[[nodiscard]] CommandResult import_vault(Call &call) {
    auto args = call.read(arg::text("json"));
    if (!args) return std::unexpected(std::move(args.error()));
    const auto &[json] = *args;

    if (auto imported = import_vault_text(json, key_present); !imported)
        return std::unexpected(std::move(imported.error()));
    {
        // The session belonged to the wallet that was here before, if any.
        auto session = call.state().session.lock();
        drop_session(*session);
    }
    // The pending send stays; confirming it needs a session again.
    return status_reply(call.state());
}

// The index after the largest one in use, 0 for a vault without accounts.
[[nodiscard]] Result<uint32_t> next_account_index(const std::vector<AccountMeta> &accounts) {
    if (accounts.empty()) return 0;
    const uint32_t largest = std::ranges::max(accounts, {}, &AccountMeta::index).index;
    // Wrapping round to 0 would hand out an index that is already taken; an
    // index past the last one is no child number a path can hold.
    if (largest == std::numeric_limits<uint32_t>::max()) return fail("bad path: invalid child number");
    return largest + 1;
}

// Holds the session lock from the session check to the end of the save, so
// neither the stick watch nor a confirmation can end the session midway, and
// the vault's writer lock (taken second) from the load to the save.
[[nodiscard]] Result<> append_account(Inner &inner, std::string_view typed_name) {
    auto session = inner.session.lock();
    if (!session->has_value()) return fail("Unlock the wallet first");

    auto writers = lock_vault_writers();
    auto vault = load_vault();
    if (!vault) return std::unexpected(std::move(vault.error()));
    if ((*session)->wallet_id != vault->wallet_id) return fail("session belongs to a different wallet");

    auto index = next_account_index(vault->accounts);
    if (!index) return std::unexpected(std::move(index.error()));
    std::string name = trimmed_name(typed_name);
    if (name.empty()) name = "Account " + std::to_string(uint64_t{*index} + 1);

    auto account = make_account((*session)->seed, *index, name);
    if (!account) return std::unexpected(std::move(account.error()));
    vault->accounts.push_back(std::move(*account));
    return save_vault(*vault);
}

[[nodiscard]] CommandResult add_account(Call &call) {
    auto args = call.read(arg::text("name"));
    if (!args) return std::unexpected(std::move(args.error()));
    const auto &[name] = *args;

    if (auto added = append_account(call.state(), name); !added) return std::unexpected(std::move(added.error()));
    return status_reply(call.state());
}

// The vault's writer lock is held from the load to the save, and no longer.
[[nodiscard]] Result<> rename_in_vault(uint32_t index, std::string_view typed_name) {
    auto writers = lock_vault_writers();
    auto vault = load_vault();
    if (!vault) return std::unexpected(std::move(vault.error()));
    // The first in stored order, should two accounts share the index.
    auto account = std::ranges::find(vault->accounts, index, &AccountMeta::index);
    if (account == vault->accounts.end()) return fail("no such account");
    account->name = trimmed_name(typed_name);
    return save_vault(*vault);
}

[[nodiscard]] CommandResult rename_account(Call &call) {
    auto args = call.read(arg::u32("index"), arg::text("name"));
    if (!args) return std::unexpected(std::move(args.error()));
    const auto &[index, name] = *args;

    if (auto renamed = rename_in_vault(index, name); !renamed) return std::unexpected(std::move(renamed.error()));
    return status_reply(call.state());
}

constexpr CommandRow kRows[] = {
    {"import_vault", Runs::main_thread, import_vault},
    {"add_account", Runs::main_thread, add_account},
    {"rename_account", Runs::main_thread, rename_account},
};

}  // namespace

std::span<const CommandRow> account_commands() { return kRows; }

}  // namespace brisvane
