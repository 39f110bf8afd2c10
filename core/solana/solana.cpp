#include "solana/solana.hpp"

#include <algorithm>

#include <sodium.h>

#include "base/base58.hpp"
#include "rpc/rpc.hpp"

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

nlohmann::json confirmed() { return {{"commitment", "confirmed"}}; }

// The member "value" of a result when it is a JSON integer from 0 to 2^64 - 1.
std::optional<uint64_t> value_u64(const nlohmann::json &result) {
    if (!result.is_object()) return std::nullopt;
    const auto value = result.find("value");
    if (value == result.end()) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    if (value->is_number_integer() && value->get<int64_t>() >= 0) return static_cast<uint64_t>(value->get<int64_t>());
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> solana_genesis_hash(std::string_view network_id) {
    for (const auto &cluster : kClusters)
        if (cluster.network_id == network_id) return cluster.genesis_hash;
    return std::nullopt;
}

Result<> check_solana_cluster(const Network &network) {
    auto genesis = rpc_call(network.rpc_url, "getGenesisHash", nlohmann::json::array());
    if (!genesis) return pass(genesis);
    const auto expected = solana_genesis_hash(network.id);
    if (!expected) return {};
    if (!genesis->is_string() || genesis->get_ref<const std::string &>() != *expected)
        return fail("RPC node is on a different Solana cluster than " + network.name + ". Refusing to continue.");
    return {};
}

Result<uint64_t> sol_balance(std::string_view rpc_url, std::string_view address) {
    auto result = rpc_call(rpc_url, "getBalance", nlohmann::json::array({address, confirmed()}));
    if (!result) return pass(result);
    const auto lamports = value_u64(*result);
    if (!lamports) return fail("bad getBalance response");
    return *lamports;
}

Result<SolanaBlockhash> latest_blockhash(std::string_view rpc_url) {
    auto result = rpc_call(rpc_url, "getLatestBlockhash", nlohmann::json::array({confirmed()}));
    if (!result) return pass(result);
    const nlohmann::json *text = nullptr;
    if (result->is_object()) {
        const auto value = result->find("value");
        if (value != result->end() && value->is_object()) {
            const auto blockhash = value->find("blockhash");
            if (blockhash != value->end() && blockhash->is_string()) text = &*blockhash;
        }
    }
    if (text == nullptr) return fail("no blockhash");
    const std::string &digits = text->get_ref<const std::string &>();
    // No base58 text longer than 44 characters decodes to 32 bytes, and
    // decoding takes time quadratic in the length: a long answer is judged
    // on its characters alone.
    constexpr size_t kMaxHashText = 44;
    if (digits.size() > kMaxHashText) {
        if (auto checked = base58_check_digits(digits); !checked) return pass(checked);
        return fail("bad blockhash");
    }
    auto bytes = base58_decode_checked(digits);
    if (!bytes) return pass(bytes);
    SolanaBlockhash hash{};
    if (bytes->size() != hash.size()) return fail("bad blockhash");
    std::copy(bytes->begin(), bytes->end(), hash.begin());
    return hash;
}

Result<uint64_t> fee_for_message(std::string_view rpc_url, std::span<const uint8_t> message) {
    auto encoded = base64_encode(message);
    if (!encoded) return pass(encoded);
    auto result = rpc_call(rpc_url, "getFeeForMessage", nlohmann::json::array({std::move(*encoded), confirmed()}));
    if (!result) return pass(result);
    // A node that cannot price the message (an old blockhash gives null)
    // leaves the fee of one signature.
    return value_u64(*result).value_or(kDefaultSolanaFee);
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

Result<SignedSolanaTransfer> sign_transfer(const SolanaTransferMessage &message, const SolanaKeypair &pair) {
    static_assert(crypto_sign_BYTES == 64);
    // libsodium signs with the expanded secret key (the secret followed by
    // the public key); it is wiped with this frame.
    SolanaPubkey public_key;
    SecretArray<crypto_sign_SECRETKEYBYTES> expanded;
    if (crypto_sign_seed_keypair(public_key.data(), expanded.data(), pair.secret.data()) != 0)
        return fail("signature error");
    SignedSolanaTransfer transaction{};
    transaction[0] = 1;
    if (crypto_sign_detached(transaction.data() + 1, nullptr, message.data(), message.size(), expanded.data()) != 0)
        return fail("signature error");
    std::copy(message.begin(), message.end(), transaction.begin() + 1 + crypto_sign_BYTES);
    return transaction;
}

Result<std::string> base64_encode(std::span<const uint8_t> bytes) {
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    if (sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant) != text.data())
        return fail("base64 encoding failed");
    text.resize(text.size() - 1);  // the length counts the terminating zero
    return text;
}

}  // namespace brisvane
