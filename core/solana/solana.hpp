// The questions the wallet asks a Solana node, each one JSON-RPC call with
// the commitment "confirmed", and the one message it ever signs: a legacy
// message with a single System Program transfer of lamports.
//
// Nothing is cached or retried; a failure of the JSON-RPC client passes up
// unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "networks/networks.hpp"
#include "keys/account_keys.hpp"

namespace brisvane {

using SolanaBlockhash = std::array<uint8_t, 32>;

inline constexpr size_t kTransferMessageSize = 150;
using SolanaTransferMessage = std::array<uint8_t, kTransferMessageSize>;

// What fee_for_message gives when the node's answer carries no fee.
inline constexpr uint64_t kDefaultSolanaFee = 5000;

// The published genesis hash of a known cluster ("solana", "solana-devnet").
[[nodiscard]] std::optional<std::string_view> solana_genesis_hash(std::string_view network_id);

// "getGenesisHash" must give the network's genesis hash; a network without a
// known one passes once the node answered. Error: "RPC node is on a
// different Solana cluster than <name>. Refusing to continue."
[[nodiscard]] Result<> check_solana_cluster(const Network &network);

// Lamports held by the address ("getBalance"; the text is sent as given).
// Error: "bad getBalance response" when "value" is not an unsigned 64-bit
// integer.
[[nodiscard]] Result<uint64_t> sol_balance(std::string_view rpc_url, std::string_view address);

// A recent blockhash ("getLatestBlockhash"). Errors: "no blockhash", the
// base58 decoder's message, "bad blockhash" for other than 32 bytes.
[[nodiscard]] Result<SolanaBlockhash> latest_blockhash(std::string_view rpc_url);

// The fee of a message in lamports ("getFeeForMessage"). An answer without a
// readable fee gives kDefaultSolanaFee; an error of the node does not.
[[nodiscard]] Result<uint64_t> fee_for_message(std::string_view rpc_url, std::span<const uint8_t> message);

// The 150 bytes of a legacy message moving `lamports` from `from` to `to`
// with the System Program, under `blockhash`. The caller makes sure the two
// accounts differ.
[[nodiscard]] SolanaTransferMessage transfer_message(const SolanaPubkey &from, const SolanaPubkey &to,
                                                     uint64_t lamports, const SolanaBlockhash &blockhash);

// A signed transfer as it is sent: the signature count (1), the Ed25519
// signature (RFC 8032) of the message under the key pair, the message.
inline constexpr size_t kSignedTransferSize = 1 + 64 + kTransferMessageSize;
using SignedSolanaTransfer = std::array<uint8_t, kSignedTransferSize>;
// Error: "signature error" should the library refuse.
[[nodiscard]] Result<SignedSolanaTransfer> sign_transfer(const SolanaTransferMessage &message,
                                                         const SolanaKeypair &pair);

// Base64 of RFC 4648: the standard alphabet with "+" and "/", "=" padding.
// Error: "base64 encoding failed" should the library refuse.
[[nodiscard]] Result<std::string> base64_encode(std::span<const uint8_t> bytes);

}  // namespace brisvane
