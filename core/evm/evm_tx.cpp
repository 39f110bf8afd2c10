/*
 * Encodes and signs EIP-1559 transactions with libsecp256k1. eip1559_fields gives the nine fields
 * in order. The signing payload and the raw transaction both put type byte 0x02 before an RLP
 * list. The raw transaction's list adds y-parity, r and s, once the signature has been checked by
 * recovering its public key.
 */
#include "evm/evm_tx.hpp"

#include <secp256k1_recovery.h>

#include "base/hex.hpp"
#include "keys/keccak.hpp"

namespace brisvane {

std::vector<RlpItem> eip1559_fields(const EvmTx &tx) {
    std::vector<RlpItem> fields;
    fields.reserve(12);  // room for the signature's three
    fields.push_back(rlp_u128(tx.chain_id));
    fields.push_back(rlp_u128(tx.nonce));
    fields.push_back(rlp_u128(tx.max_priority_fee_per_gas));
    fields.push_back(rlp_u128(tx.max_fee_per_gas));
    fields.push_back(rlp_u128(tx.gas_limit));
    // to is encoded as a byte string, not as a number, so its leading zero bytes stay.
    fields.push_back(rlp_bytes(tx.to));
    fields.push_back(rlp_u128(tx.value));
    fields.push_back(rlp_bytes(tx.data));
    fields.push_back(rlp_list({}));  // access list
    return fields;
}

std::vector<uint8_t> eip1559_signing_payload(const EvmTx &tx) {
    std::vector<uint8_t> payload{0x02};
    rlp_encode(rlp_list(eip1559_fields(tx)), payload);
    return payload;
}

Result<SignedEvmTx> sign_eip1559(const EvmTx &tx, const EvmSigningKey &key) {
    const Keccak256Digest digest = keccak256(eip1559_signing_payload(tx));

    // No nonce function given: the library's default, RFC 6979 with
    // HMAC-SHA256 and no extra entropy. Its signatures are always low-s,
    // with the recovery id adjusted to match.
    const secp256k1_context *ctx = secp256k1_ctx();
    secp256k1_ecdsa_recoverable_signature signature;
    if (!secp256k1_ecdsa_sign_recoverable(ctx, &signature, digest.data(), key.secret.data(), nullptr, nullptr))
        return fail("signature error");

    secp256k1_pubkey recovered;
    if (!secp256k1_ecdsa_recover(ctx, &recovered, &signature, digest.data())) return fail("signature error");
    // Catches a key whose stored public key does not belong to its secret.
    if (secp256k1_ec_pubkey_cmp(ctx, &recovered, &key.public_key) != 0) return fail("signature self-check failed");

    std::array<uint8_t, 64> rs{};
    int recovery_id = 0;
    if (!secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, rs.data(), &recovery_id, &signature))
        return fail("signature error");

    std::vector<RlpItem> items = eip1559_fields(tx);
    // The recovery id is written as the y-parity field.
    items.push_back(rlp_u128(static_cast<u128>(recovery_id)));
    // r and s are the first and last 32 bytes of the compact form; each goes through rlp_uint
    // before being encoded as bytes.
    items.push_back(rlp_bytes(rlp_uint(std::span(rs).first<32>())));
    items.push_back(rlp_bytes(rlp_uint(std::span(rs).last<32>())));

    SignedEvmTx out;
    out.raw.push_back(0x02);
    rlp_encode(rlp_list(std::move(items)), out.raw);
    out.hash = hex0x(keccak256(out.raw));
    return out;
}

}  // namespace brisvane
