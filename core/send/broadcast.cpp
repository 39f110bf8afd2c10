#include "send/broadcast.hpp"

#include <array>
#include <new>

#include <nlohmann/json.hpp>

#include "base/base58.hpp"
#include "base/hex.hpp"
#include "evm/evm.hpp"
#include "evm/evm_tx.hpp"
#include "keys/account_keys.hpp"
#include "rpc/rpc.hpp"
#include "solana/solana.hpp"

namespace brisvane {

namespace {

using nlohmann::json;

std::string explorer_link(const Network &network, std::string_view hash) {
    return network.explorer + "/tx/" + std::string(hash) + network.explorer_suffix;
}

SendResult result_for(const Network &network, std::string hash) {
    SendResult result;
    result.explorer_url = explorer_link(network, hash);
    result.hash = std::move(hash);
    return result;
}

// The answers a broadcast can end with once its transaction may have left,
// all made before it leaves: from then on the node may hold it, and an answer
// that could not be made for want of memory must not read as if nothing had
// been sent (preparing again would pay a second time).
struct BroadcastAnswers {
    Result<SendResult> sent;
    // Said when the failure's own message cannot be made.
    Result<SendResult> may_have_been_sent;
};

[[nodiscard]] BroadcastAnswers broadcast_answers(const Network &network, std::string_view method,
                                                 const std::string &hash) {
    return {result_for(network, hash),
            fail(std::string(method) + ": out of memory. It may have been sent: check " + explorer_link(network, hash) +
                 " before sending again.")};
}

// The broadcast's own failure. When the transaction had been handed over and
// no answer was read, the node may hold it and may yet pass it on: preparing
// again would pay a second time, so the message says where to look first.
// Makes nothing new for a refusal the node answered, and gives the answer
// made beforehand when memory runs out making the message.
[[nodiscard]] std::unexpected<Error> broadcast_failure(RpcOutcome &outcome, const Network &network,
                                                       std::string_view hash, BroadcastAnswers &answers) noexcept {
    if (!outcome.outcome_unknown) return std::unexpected(std::move(outcome.answer.error()));
    try {
        return fail(outcome.answer.error().render() + ". It may have been sent: check " +
                    explorer_link(network, hash) + " before sending again.");
    } catch (const std::bad_alloc &) {
        return std::unexpected(std::move(answers.may_have_been_sent.error()));
    }
}

Result<SendResult> send_solana(const PreparedSend &prepared, const SolanaTx &tx, const Seed &seed,
                               const rpc_detail::CallSettings &broadcast, const std::function<void()> &leaving) {
    const Network &network = prepared.network;
    if (auto cluster = check_solana_cluster(network); !cluster) return pass(cluster);

    Result<SignedSolanaTransfer> signed_tx = [&]() -> Result<SignedSolanaTransfer> {
        // The key pair lives only in this scope; its secret is wiped as it goes.
        const auto pair = solana_keypair(seed, prepared.account);
        if (!pair) return pass(pair.error());
        if (base58_encode(pair->public_key) != prepared.review.from) return fail("signing key does not match sender");
        // A fresh blockhash: the one that priced the transfer may have expired.
        auto blockhash = latest_blockhash(network.rpc_url);
        if (!blockhash) return pass(blockhash);
        return sign_transfer(transfer_message(pair->public_key, tx.to, tx.lamports, *blockhash), *pair);
    }();
    if (!signed_tx) return pass(signed_tx);
    const SignedSolanaTransfer &transaction = *signed_tx;

    // The transaction's name, before it leaves: its signature.
    std::string signature_text = base58_encode(std::span(transaction).subspan(1, 64));
    auto encoded = base64_encode(transaction);
    if (!encoded) return pass(encoded);
    json params =
        json::array({std::move(*encoded), {{"encoding", "base64"}, {"preflightCommitment", "confirmed"}}});
    BroadcastAnswers answers = broadcast_answers(network, "sendTransaction", signature_text);
    if (leaving) leaving();
    RpcOutcome sent = rpc_detail::rpc_send(network.rpc_url, "sendTransaction", std::move(params), broadcast);
    if (!sent.answer) return broadcast_failure(sent, network, signature_text, answers);
    const json &answer = *sent.answer;
    if (answer.is_string()) {
        const auto &named = answer.get_ref<const std::string &>();
        if (!named.empty() && named != signature_text) {
            try {
                return fail("node returned unexpected signature " + named);
            } catch (const std::bad_alloc &) {
                return std::move(answers.may_have_been_sent);
            }
        }
    }
    return std::move(answers.sent);
}

Result<SendResult> send_evm(const PreparedSend &prepared, const EvmTx &tx, const Seed &seed,
                            const rpc_detail::CallSettings &broadcast, const std::function<void()> &leaving) {
    const Network &network = prepared.network;
    if (auto chain = check_evm_chain(network); !chain) return pass(chain);

    Result<SignedEvmTx> signed_tx = [&]() -> Result<SignedEvmTx> {
        // The key lives only in this scope; its secret is wiped as it goes.
        const auto key = evm_signing_key(seed, prepared.account);
        if (!key) return pass(key.error());
        const auto from = evm_address_from_key(*key);
        if (!from) return pass(from.error());
        if (*from != tx.from) return fail("signing key does not match sender");
        return sign_eip1559(tx, *key);
    }();
    if (!signed_tx) return pass(signed_tx);

    json params = json::array({hex0x(signed_tx->raw)});
    BroadcastAnswers answers = broadcast_answers(network, "eth_sendRawTransaction", signed_tx->hash);
    if (leaving) leaving();
    // The node's answer is the hash it computed; ours stands either way.
    RpcOutcome sent = rpc_detail::rpc_send(network.rpc_url, "eth_sendRawTransaction", std::move(params), broadcast);
    if (!sent.answer) return broadcast_failure(sent, network, signed_tx->hash, answers);
    return std::move(answers.sent);
}

}  // namespace

namespace broadcast_detail {

Result<SendResult> send_prepared(const PreparedSend &prepared, const Seed &seed,
                                 const rpc_detail::CallSettings &broadcast, const std::function<void()> &leaving) {
    if (const auto *solana = std::get_if<SolanaTx>(&prepared.tx))
        return send_solana(prepared, *solana, seed, broadcast, leaving);
    return send_evm(prepared, std::get<EvmTx>(prepared.tx), seed, broadcast, leaving);
}

}  // namespace broadcast_detail

Result<SendResult> send_prepared(const PreparedSend &prepared, const Seed &seed,
                                 const std::function<void()> &leaving) {
    return broadcast_detail::send_prepared(prepared, seed, rpc_detail::CallSettings(), leaving);
}

}  // namespace brisvane
