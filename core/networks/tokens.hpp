// The ERC-20 tokens shown and sendable on an EVM network: a small built-in
// table of well-known stablecoins, then the custom tokens the user added,
// which live in settings.json in the data folder.
//
// settings.json is read afresh on every use and never reported on: a file
// that is missing, unreadable or malformed simply gives no custom tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace brisvane {

struct TokenEntry {
    std::string network;  // network id
    std::string address;  // "0x" and 40 lower-case hex digits for every entry the wallet makes
    std::string symbol;
    uint8_t decimals = 0;
    bool operator==(const TokenEntry &) const = default;
};

// The root of settings.json: the custom tokens, in the order they were last
// added or replaced.
struct Settings {
    std::vector<TokenEntry> tokens;
    bool operator==(const Settings &) const = default;
};

// A token entry with its address text turned to lower case (ASCII letters).
[[nodiscard]] TokenEntry token_entry_new(std::string_view network, std::string_view address, std::string_view symbol,
                                         uint8_t decimals);

// The six built-in tokens, in display order.
[[nodiscard]] std::vector<TokenEntry> builtin_tokens();

// settings.json in the data folder.
[[nodiscard]] std::string settings_path();

// Reads settings text by the strict reading rules; the error is the reader's
// message. A missing "tokens" key gives an empty list.
[[nodiscard]] Result<Settings> parse_settings(std::string_view json);

// The file layout: pretty, two-space indent, no final line feed.
[[nodiscard]] std::string settings_to_json(const Settings &settings);

// The custom tokens of settings.json; empty, silently, on any failure.
[[nodiscard]] Settings load_settings();

// settings.json as a rewrite of it starts: its settings when the strict
// reader takes it; empty when there is no file (nor any regular file in its
// place). A file that is there but does not read (bad JSON, a bad entry, not
// UTF-8) gives empty settings too, once its exact bytes are kept beside it as
// settings.unreadable-<now_secs>.json, synced, never over an earlier copy
// (write_backup_copy), so that the rewrite loses nothing. When that copy
// cannot be made, or a regular file is there that cannot be read at all, the
// error is "backing up unreadable settings" with the system's error as cause,
// and the caller must not replace the file. Call it under the file's writer
// lock, which the save that follows needs too.
[[nodiscard]] Result<Settings> load_settings_for_rewrite(uint64_t now_secs);

// Writes settings.json through write_atomic; errors are the bare I/O error.
[[nodiscard]] Result<> save_settings(const Settings &settings);

// The tokens of one network: its built-ins, then its custom entries in file
// order, each contract address text kept once (the first one wins; the
// comparison is exact, letter case included). A custom entry's symbol comes
// cleaned by clean_symbol, as a contract's would (no control or format
// characters, at most 16 characters); one that cleans to nothing is listed
// with the empty symbol, as a file entry written with "" is. The file is not
// changed. Never fails; an unknown id gives an empty list.
[[nodiscard]] std::vector<TokenEntry> token_list(std::string_view network_id);

}  // namespace brisvane
