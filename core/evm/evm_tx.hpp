// EIP-1559 (type 2) transactions: the nine payload fields in RLP, the
// signature by the account's secp256k1 key, proved by recovering the public
// key from it, and the raw transaction that is broadcast with its hash.
//
//   Result<SignedEvmTx> signed_tx = sign_eip1559(tx, key);
//   ... rpc_call(url, "eth_sendRawTransaction", {hex0x(signed_tx->raw)}) ...
//
// Nothing here talks to a node.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/amount.hpp"
#include "base/error.hpp"
#include "keys/account_keys.hpp"
#include "evm/rlp.hpp"

namespace brisvane {

// The EVM form of a prepared transfer.
struct EvmTx {
    u128 nonce = 0;                     // the sender's "pending" transaction count
    u128 max_priority_fee_per_gas = 0;  // wei
    u128 max_fee_per_gas = 0;           // wei
    u128 gas_limit = 0;
    u128 value = 0;                     // wei: the amount, or 0 for a token transfer
    uint64_t chain_id = 0;
    std::vector<uint8_t> data;          // empty, or ERC-20 transfer call data
    EvmAddress from{};                  // not encoded: the signing key must give this address
    EvmAddress to{};                    // the call target: recipient or token contract
    bool operator==(const EvmTx &) const = default;
};

// A transaction ready to broadcast.
struct SignedEvmTx {
    std::vector<uint8_t> raw;  // 0x02, then RLP of the nine fields, y-parity, r and s
    std::string hash;          // "0x" and 64 lower-case hex digits: Keccak-256 of `raw`
};

// chain_id, nonce, max_priority_fee_per_gas, max_fee_per_gas, gas_limit,
// to, value, data and the empty access list.
[[nodiscard]] std::vector<RlpItem> eip1559_fields(const EvmTx &tx);

// What is hashed and signed: 0x02, then RLP of the list of the nine fields.
[[nodiscard]] std::vector<uint8_t> eip1559_signing_payload(const EvmTx &tx);

// Signs the transaction with RFC 6979 nonces (deterministic, low s),
// recovers the public key from the signature and compares it with the key's
// own. Errors: "signature error" when the signing or recovery primitive
// fails, "signature self-check failed" when another key is recovered. The
// key's `from` is not looked at here; the caller checks it.
[[nodiscard]] Result<SignedEvmTx> sign_eip1559(const EvmTx &tx, const EvmSigningKey &key);

}  // namespace brisvane
