/*
 * Converts the vault record to and from the JSON text of vault.json, and loads, saves and locks
 * that file at vault_path(). The JsonRecord tables give the strict reader each key and its member,
 * and vault_to_json writes the same keys by hand. A writer takes lock_vault_writers first, then
 * runs load_vault, changes the record and calls save_vault, so no other writer's save is lost in
 * between.
 */
#include "vault/vault_file.hpp"

#include "base/files.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"

namespace brisvane {

// The keys listed here must match the ones vault_to_json writes, or a saved vault would not parse
// back.
template <> struct JsonRecord<KdfParams> {
    static constexpr std::string_view name = "KdfParams";
    static constexpr auto fields = std::make_tuple(
        json_field("alg", &KdfParams::alg), json_field("m_kib", &KdfParams::m_kib), json_field("t", &KdfParams::t),
        json_field("p", &KdfParams::p), json_field("salt", &KdfParams::salt));
};

template <> struct JsonRecord<AccountMeta> {
    static constexpr std::string_view name = "AccountMeta";
    static constexpr auto fields = std::make_tuple(
        json_field("index", &AccountMeta::index), json_field("name", &AccountMeta::name),
        json_field("evm", &AccountMeta::evm), json_field("sol", &AccountMeta::sol));
};

template <> struct JsonRecord<VaultFile> {
    static constexpr std::string_view name = "VaultFile";
    static constexpr auto fields = std::make_tuple(
        json_field("version", &VaultFile::version), json_field("wallet_id", &VaultFile::wallet_id),
        json_field("kdf", &VaultFile::kdf), json_field("nonce", &VaultFile::nonce),
        json_field("ciphertext", &VaultFile::ciphertext), json_field("accounts", &VaultFile::accounts),
        json_field("created_at", &VaultFile::created_at));
};

Result<VaultFile> parse_vault(std::string_view json) { return read_json<VaultFile>(json); }

std::string vault_to_json(const VaultFile &vault) {
    // Every text of a vault is UTF-8 (it was read by the strict reader or
    // came from the page as a JSON string). Should a bad byte ever slip in,
    // it is written as U+FFFD so the file still reads back.
    const auto text = [](const std::string &s) { return display_text(s); };

    // Members go out in the same order as the JsonRecord tables, with kdf nested as an object and
    // accounts as an array of objects.
    JsonWriter<std::string> out(JsonLayout::pretty);
    out.begin_object();
    out.member("version", vault.version);
    out.member("wallet_id", text(vault.wallet_id));
    out.key("kdf");
    out.begin_object();
    out.member("alg", text(vault.kdf.alg));
    out.member("m_kib", vault.kdf.m_kib);
    out.member("t", vault.kdf.t);
    out.member("p", vault.kdf.p);
    out.member("salt", text(vault.kdf.salt));
    out.end_object();
    out.member("nonce", text(vault.nonce));
    out.member("ciphertext", text(vault.ciphertext));
    out.key("accounts");
    out.begin_array();
    // An empty accounts list is written as an empty array.
    for (const auto &account : vault.accounts) {
        out.begin_object();
        out.member("index", account.index);
        out.member("name", text(account.name));
        out.member("evm", text(account.evm));
        out.member("sol", text(account.sol));
        out.end_object();
    }
    out.end_array();
    out.member("created_at", vault.created_at);
    out.end_object();
    return std::move(out).finish().value();
}

Result<VaultFile> load_vault() {
    const std::string path = vault_path();
    auto bytes = read_file(path);
    // Only the I/O code of the read error is kept, and the message becomes "no wallet found at
    // <path>".
    if (!bytes) return std::unexpected(io_error_context(bytes.error().io_code(), "no wallet found at " + display_text(path)));
    // Parse errors are returned unchanged.
    return parse_vault(*bytes);
}

Result<> save_vault(const VaultFile &vault) { return write_atomic(vault_path(), vault_to_json(vault)); }

std::unique_lock<std::mutex> lock_vault_writers() { return lock_file_writers(vault_path()); }

Result<const AccountMeta *> account_by_index(const std::vector<AccountMeta> &accounts, uint32_t index) {
    // The pointer points into the caller's vector, so it is valid only while that vector is
    // neither changed nor destroyed.
    for (const auto &account : accounts)
        if (account.index == index) return &account;
    // For example, asking for index 3 when there is none gives "no account with index 3".
    return fail("no account with index " + std::to_string(index));
}

}  // namespace brisvane
