/*
 * Signs and broadcasts a prepared send on the chain its transaction belongs to. send_prepared
 * picks the Solana or the EVM path from the variant. Each path first checks that the node is on
 * the expected network. It then derives the signing key inside a lambda, so the key is gone before
 * the broadcast, and refuses a key whose address differs from the sender. It returns the hash with
 * an explorer link built by result_for.
 */
#include "chain/broadcast.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/base58.hpp"
#include "chain/evm.hpp"
#include "chain/evm_tx.hpp"
#include "keys/account_keys.hpp"
#include "chain/rpc.hpp"
#include "chain/solana.hpp"

namespace brisvane {

namespace {

using nlohmann::json;

// Copies the error of a failed Result into a new unexpected, so the failure passes up unchanged.
std::unexpected<Error> pass(const Error &error) { return std::unexpected(error); }

SendResult result_for(const Network &network, std::string hash) {
    SendResult result;
    // An explorer E with suffix S gives E/tx/<hash>S.
    result.explorer_url = network.explorer + "/tx/" + hash + network.explorer_suffix;
    result.hash = std::move(hash);
    return result;
}

Result<SendResult> send_solana(const PreparedSend &prepared, const SolanaTx &tx, const Seed &seed) {
    const Network &network = prepared.network;
    if (auto cluster = check_solana_cluster(network); !cluster) return pass(cluster.error());

    Result<SignedSolanaTransfer> signed_tx = [&]() -> Result<SignedSolanaTransfer> {
        // The key pair lives only in this scope; its secret is wiped as it goes.
        const SolanaKeypair pair = solana_keypair(seed, prepared.account);
        if (base58_encode(pair.public_key) != prepared.review.from) return fail("signing key does not match sender");
        // A fresh blockhash: the one that priced the transfer may have expired.
        auto blockhash = latest_blockhash(network.rpc_url);
        if (!blockhash) return pass(blockhash.error());
        return sign_transfer(transfer_message(pair.public_key, tx.to, tx.lamports, *blockhash), pair);
    }();
    if (!signed_tx) return pass(signed_tx.error());
    const SignedSolanaTransfer &transaction = *signed_tx;

    auto answer = rpc_call(network.rpc_url, "sendTransaction",
                           json::array({base64_encode(transaction),
                                        {{"encoding", "base64"}, {"preflightCommitment", "confirmed"}}}));
    if (!answer) return pass(answer.error());
    // The signature is bytes 1 to 64 of the signed transaction, after its one-byte signature
    // count, encoded in base58.
    std::string signature_text = base58_encode(std::span(transaction).subspan(1, 64));
    // A non-string answer or an empty string is accepted and our signature stands; only a
    // different, nonempty one is refused.
    if (answer->is_string()) {
        const auto &named = answer->get_ref<const std::string &>();
        if (!named.empty() && named != signature_text) return fail("node returned unexpected signature " + named);
    }
    return result_for(network, std::move(signature_text));
}

Result<SendResult> send_evm(const PreparedSend &prepared, const EvmTx &tx, const Seed &seed) {
    const Network &network = prepared.network;
    if (auto chain = check_evm_chain(network); !chain) return pass(chain.error());

    Result<SignedEvmTx> signed_tx = [&]() -> Result<SignedEvmTx> {
        // The key lives only in this scope; its secret is wiped as it goes.
        const auto key = evm_signing_key(seed, prepared.account);
        if (!key) return pass(key.error());
        if (evm_address_from_key(*key) != tx.from) return fail("signing key does not match sender");
        return sign_eip1559(tx, *key);
    }();
    if (!signed_tx) return pass(signed_tx.error());

    // The node's answer is the hash it computed; ours stands either way.
    auto answer = rpc_call(network.rpc_url, "eth_sendRawTransaction", json::array({hex0x(signed_tx->raw)}));
    if (!answer) return pass(answer.error());
    return result_for(network, std::move(signed_tx->hash));
}

}  // namespace

Result<SendResult> send_prepared(const PreparedSend &prepared, const Seed &seed) {
    // Any transaction that is not a SolanaTx is taken as an EvmTx; std::get throws if it is
    // neither.
    if (const auto *solana = std::get_if<SolanaTx>(&prepared.tx)) return send_solana(prepared, *solana, seed);
    return send_evm(prepared, std::get<EvmTx>(prepared.tx), seed);
}

// Writes hash first, then explorer_url, in one object.
void write_send_result(JsonWriter<std::string> &out, const SendResult &result) {
    out.begin_object();
    out.member("hash", result.hash);
    out.member("explorer_url", result.explorer_url);
    out.end_object();
}

}  // namespace brisvane
