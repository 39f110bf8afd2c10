// Signing and broadcast: the last step of a transfer the user has reviewed.
// The node must still serve the prepared chain or cluster and the account's
// key must still be the reviewed sender; then the transaction is signed and
// handed to the node, and the result names it with a block explorer link.
//
//   Result<SendResult> sent = send_prepared(prepared, seed_copy);
//
// The derived secret key lives only inside the call and is wiped on every
// way out. Nothing is stored and nothing is retried.
#pragma once

#include <functional>
#include <string>

#include "base/error.hpp"
#include "rpc/rpc.hpp"
#include "send/transfer.hpp"
#include "keys/phrase.hpp"

namespace brisvane {

struct SendResult {
    std::string hash;          // EVM: "0x" and 64 hex digits; Solana: the signature in base58
    std::string explorer_url;  // explorer + "/tx/" + hash + explorer suffix
    bool operator==(const SendResult &) const = default;
};

// Signs the prepared transfer with the key of its account and sends it to
// the prepared network's node. Errors, in the order they can arise:
//   EVM:    the chain check's, the key derivation's, "signing key does not
//           match sender", "signature error" or "signature self-check
//           failed", then "eth_sendRawTransaction: ..." from the node;
//   Solana: the cluster check's, "signing key does not match sender" (the
//           key against the review's `from`), the blockhash query's, then
//           "sendTransaction: ..." from the node, or "node returned
//           unexpected signature <text>" when the node names another one.
// A failure of the broadcast call itself does not tell whether the node
// took the transaction. When it came after the transaction was handed over
// and no answer was read (no answer before the deadline, the connection
// dropped, an unreadable answer), the message goes on with ". It may have
// been sent: check <explorer link of the transaction's hash> before sending
// again."; a refusal the node answered, or a failure before anything was
// sent, keeps its message alone.
// Every answer it can give once the transaction may have left is made before
// it leaves, so that none turns into a failure for want of memory; and
// `leaving`, when given, is called just before it leaves (a command marks its
// change as made there). `leaving` must not throw.
[[nodiscard]] Result<SendResult> send_prepared(const PreparedSend &prepared, const Seed &seed,
                                               const std::function<void()> &leaving = {});

namespace broadcast_detail {

// send_prepared with other settings for the broadcast call alone; tests
// shorten its deadline.
[[nodiscard]] Result<SendResult> send_prepared(const PreparedSend &prepared, const Seed &seed,
                                               const rpc_detail::CallSettings &broadcast,
                                               const std::function<void()> &leaving = {});

}  // namespace broadcast_detail

}  // namespace brisvane
