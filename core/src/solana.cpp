#include "solana.hpp"

#include <algorithm>

#include <sodium.h>

namespace brisvane {

namespace {

struct Cluster {
    std::string_view network_id;
    std::string_view genesis_hash;
};

constexpr Cluster kClusters[] = {
    {"solana", "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d"},
    {"solana-devnet", "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG"},
};

constexpr uint32_t kSystemTransferTag = 2;

}  // namespace

std::optional<std::string_view> solana_genesis_hash(std::string_view network_id) {
    for (const auto &cluster : kClusters)
        if (cluster.network_id == network_id) return cluster.genesis_hash;
    return std::nullopt;
}

SolanaTransferMessage transfer_message(const SolanaPubkey &from, const SolanaPubkey &to, uint64_t lamports,
                                       const SolanaBlockhash &blockhash) {
    SolanaTransferMessage m{};
    auto at = m.begin();
    const auto put = [&](std::initializer_list<uint8_t> bytes) { at = std::copy(bytes.begin(), bytes.end(), at); };
    const auto put_key = [&](const std::array<uint8_t, 32> &key) { at = std::copy(key.begin(), key.end(), at); };

    // Header: one signature (the sender), no read-only signed account, one
    // read-only unsigned account (the program).
    put({1, 0, 1});
    // Account keys: sender (signer, writable), recipient (writable), the
    // System Program (32 zero bytes).
    put({3});
    put_key(from);
    put_key(to);
    put_key(SolanaPubkey{});
    put_key(blockhash);
    // One instruction: program index 2, accounts 0 and 1, 12 bytes of data.
    put({1, 2, 2, 0, 1, 12});
    for (int i = 0; i < 4; ++i) *at++ = static_cast<uint8_t>(kSystemTransferTag >> (8 * i));
    for (int i = 0; i < 8; ++i) *at++ = static_cast<uint8_t>(lamports >> (8 * i));
    return m;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    text.resize(text.size() - 1);  // the length counts the terminating zero
    return text;
}

}  // namespace brisvane
