// The vault's account list: add_account and rename_account. Both run on the
// main thread and answer with the wallet status, made once the vault is
// saved (the call is committed then).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "base/text.hpp"
#include "commands/commands.hpp"
#include "keys/account_keys.hpp"
#include "service/status.hpp"
#include "vault/vault_file.hpp"

namespace brisvane {

namespace {

// The name as typed, without Unicode white space at either end.
std::string trimmed_name(std::string_view typed) { return std::string(trim_white_space(typed)); }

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
    if (!vault) return pass(vault);
    if ((*session)->wallet_id != vault->wallet_id) return fail("session belongs to a different wallet");

    auto index = next_account_index(vault->accounts);
    if (!index) return pass(index);
    std::string name = trimmed_name(typed_name);
    if (name.empty()) name = "Account " + std::to_string(uint64_t{*index} + 1);

    auto account = make_account((*session)->seed, *index, name);
    if (!account) return pass(account);
    vault->accounts.push_back(std::move(*account));
    return save_vault(*vault);
}

[[nodiscard]] CommandResult add_account(Call &call) {
    auto args = call.read(arg::text("name"));
    if (!args) return pass(args);
    const auto &[name] = *args;

    if (auto added = append_account(call.state(), name); !added) return pass(added);
    call.commit();
    return status_reply(wallet_status(call.state()));
}

// The vault's writer lock is held from the load to the save, and no longer.
[[nodiscard]] Result<> rename_in_vault(uint32_t index, std::string_view typed_name) {
    auto writers = lock_vault_writers();
    auto vault = load_vault();
    if (!vault) return pass(vault);
    // The first in stored order, should two accounts share the index.
    auto account = std::ranges::find(vault->accounts, index, &AccountMeta::index);
    if (account == vault->accounts.end()) return fail("no such account");
    account->name = trimmed_name(typed_name);
    return save_vault(*vault);
}

[[nodiscard]] CommandResult rename_account(Call &call) {
    auto args = call.read(arg::u32("index"), arg::text("name"));
    if (!args) return pass(args);
    const auto &[index, name] = *args;

    if (auto renamed = rename_in_vault(index, name); !renamed) return pass(renamed);
    call.commit();
    return status_reply(wallet_status(call.state()));
}

constexpr CommandRow kRows[] = {
    {"add_account", Runs::main_thread, add_account, Changes::made},
    {"rename_account", Runs::main_thread, rename_account, Changes::made},
};

}  // namespace

std::span<const CommandRow> account_commands() { return kRows; }

}  // namespace brisvane
