#include "networks/tokens.hpp"

#include "base/files.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"

namespace brisvane {

template <> struct JsonRecord<TokenEntry> {
    static constexpr std::string_view name = "TokenEntry";
    static constexpr auto fields = std::make_tuple(
        json_field("network", &TokenEntry::network), json_field("address", &TokenEntry::address),
        json_field("symbol", &TokenEntry::symbol), json_field("decimals", &TokenEntry::decimals));
};

template <> struct JsonRecord<Settings> {
    static constexpr std::string_view name = "Settings";
    static constexpr auto fields = std::make_tuple(json_field_with_default("tokens", &Settings::tokens));
};

TokenEntry token_entry_new(std::string_view network, std::string_view address, std::string_view symbol,
                           uint8_t decimals) {
    return TokenEntry{std::string(network), ascii_lower(address), std::string(symbol), decimals};
}

std::vector<TokenEntry> builtin_tokens() {
    // The issuers' own contracts of USDC and USDT on these networks.
    return {
        token_entry_new("ethereum", "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "USDC", 6),
        token_entry_new("ethereum", "0xdac17f958d2ee523a2206206994597c13d831ec7", "USDT", 6),
        token_entry_new("base", "0x833589fcd6edb6e08f4c7c32d4f71b54bda02913", "USDC", 6),
        token_entry_new("arbitrum", "0xaf88d065e77c8cc2239327c5edb3a432268e5831", "USDC", 6),
        token_entry_new("optimism", "0x0b2c639c533813f4aa9d7837caf62653d097ff85", "USDC", 6),
        token_entry_new("polygon", "0x3c499c542cef5e3811e1192ce70d8cc03d5c3359", "USDC", 6),
    };
}

std::string settings_path() { return join_path(data_dir(), "settings.json"); }

Result<Settings> parse_settings(std::string_view json) { return read_json<Settings>(json); }

std::string settings_to_json(const Settings &settings) {
    // Every text here came through the strict reader, a node answer made
    // valid, or the network table. Should a bad byte ever slip in, it is
    // written as U+FFFD so the file still reads back.
    const auto text = [](const std::string &s) { return display_text(s); };

    JsonWriter<std::string> out(JsonLayout::pretty);
    out.begin_object();
    out.key("tokens");
    out.begin_array();
    for (const auto &token : settings.tokens) {
        out.begin_object();
        out.member("network", text(token.network));
        out.member("address", text(token.address));
        out.member("symbol", text(token.symbol));
        out.member("decimals", token.decimals);
        out.end_object();
    }
    out.end_array();
    out.end_object();
    return std::move(out).finish().value();
}

Settings load_settings() {
    auto bytes = read_file(settings_path());
    if (!bytes) return {};
    auto settings = parse_settings(*bytes);
    if (!settings) return {};
    return std::move(*settings);
}

Result<Settings> load_settings_for_rewrite(uint64_t now_secs) {
    const std::string path = settings_path();
    const auto keep_failed = [](Error error) {
        return std::unexpected(std::move(error).with_context("backing up unreadable settings"));
    };
    auto bytes = read_file(path);
    if (!bytes) {
        // Nothing stored to lose: no file, or a folder or some other kind of
        // file in its place, which the rewrite then meets as it always did.
        if (!is_regular_file(path)) return Settings{};
        return keep_failed(std::move(bytes.error()));
    }
    if (auto settings = parse_settings(*bytes)) return std::move(*settings);
    if (auto kept = write_backup_copy(parent_path(path), "settings.unreadable", now_secs, *bytes); !kept)
        return keep_failed(std::move(kept.error()));
    return Settings{};
}

Result<> save_settings(const Settings &settings) { return write_atomic(settings_path(), settings_to_json(settings)); }

std::vector<TokenEntry> token_list(std::string_view network_id) {
    std::vector<TokenEntry> list;
    const auto keep = [&](TokenEntry &&entry) {
        if (entry.network != network_id) return;
        for (const auto &kept : list)
            if (kept.address == entry.address) return;
        list.push_back(std::move(entry));
    };
    for (auto &entry : builtin_tokens()) keep(std::move(entry));
    for (auto &entry : load_settings().tokens) {
        // Hand-edited text reaches the balance rows and the send review
        // from here: nothing in it may hide or reorder what is shown.
        entry.symbol = clean_symbol(entry.symbol);
        keep(std::move(entry));
    }
    return list;
}

}  // namespace brisvane
