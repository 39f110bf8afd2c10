/*
 * Keeps at most one pending send in inner.pending_send. prepare_send_blocking replaces it;
 * take_confirmed_send empties it, checks it and copies the session's seed; send_prepared signs and
 * broadcasts. A review id from prepare_send must come back in confirm_send. The confirm_send
 * handler does not go through confirm_send_blocking: it calls take_confirmed_send and
 * send_prepared itself so it can give send_prepared the commit callback.
 */
#include "commands/send.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/random.hpp"
#include "commands/commands.hpp"
#include "networks/networks.hpp"
#include "page_json.hpp"
#include "volumes/volumes.hpp"

namespace brisvane {

// The limit is strict: created at 10 s, now at 130 s gives exactly 120 s, not expired; one
// nanosecond later it is.
bool review_expired(MonotonicInstant created, MonotonicInstant now) {
    if (now <= created) return false;
    return now - created > review_lifetime;
}

uint64_t new_review_id() {
    std::array<uint8_t, 8> bytes{};
    random_bytes(bytes);
    uint64_t value = 0;
    // The byte order of the copy does not matter, since every byte is random.
    std::memcpy(&value, bytes.data(), bytes.size());
    // The mask is 2^53 - 1, so the largest id is 9007199254740991.
    return value & ((uint64_t{1} << 53) - 1);
}

Result<PrepareSendResult> prepare_send_blocking(Inner &inner, std::string_view network_id, uint32_t account,
                                                std::string_view to, std::string_view amount,
                                                std::optional<std::string_view> token, MonotonicClock clock) {
    auto found = find_account_on_network(network_id, account);
    if (!found) return pass(found);
    auto prepared = prepare_transfer(found->network, found->account, to, amount, token);
    if (!prepared) return pass(prepared);

    PrepareSendResult result{new_review_id(), prepared->review};
    // The clock is read after the transfer is prepared, so the lifetime counts from the finished
    // review, not from the start of the command.
    PendingSend pending{result.id, clock(), std::move(*prepared)};
    {
        // Replacing the slot discards any earlier pending send, so an older review's id no longer
        // matches on confirm.
        auto slot = inner.pending_send.lock();
        *slot = std::move(pending);
    }
    return result;
}

Result<ConfirmedSend> take_confirmed_send(Inner &inner, uint64_t id, MonotonicClock clock) {
    std::optional<PendingSend> pending;
    {
        auto slot = inner.pending_send.lock();
        // The pending send is swapped out under the lock, so of two confirms at once only one gets
        // it; the other sees "Nothing to confirm". A wrong id or an expired age has already used
        // it up, and the send must be prepared again.
        pending = std::exchange(*slot, std::nullopt);
    }
    if (!pending) return fail("Nothing to confirm");
    if (pending->id != id) return fail("This review is out of date. Prepare the transaction again.");
    if (review_expired(pending->created, clock()))
        return fail("Review expired (fees/nonce may have changed). Prepare it again.");

    ConfirmedSend confirmed{std::move(pending->prepared), {}};
    {
        auto session = inner.session.lock();
        if (!session->has_value()) return fail("Signing is locked. Plug in your USB and unlock.");
        // A full scan and a read of the key file, with the session held so
        // that nobody ends or replaces it meanwhile.
        if (!key_present((*session)->wallet_id)) return fail("Paired USB is not connected.");
        // The seed is copied while the session lock is held; the lock is released when the block
        // ends, before anything is signed.
        confirmed.seed = (*session)->seed;
    }
    return confirmed;
}

Result<SendResult> confirm_send_blocking(Inner &inner, uint64_t id, MonotonicClock clock) {
    auto confirmed = take_confirmed_send(inner, id, clock);
    if (!confirmed) return pass(confirmed);
    // No commit callback is passed here, unlike in the confirm_send handler.
    return send_prepared(confirmed->prepared, confirmed->seed);
}

namespace {

[[nodiscard]] CommandResult prepare_send(Call &call) {
    auto args = call.read(arg::text("network"), arg::u32("account"), arg::text("to"), arg::text("amount"),
                          arg::optional_text("token"));
    if (!args) return pass(args);
    const auto &[network, account, to, amount, token] = *args;
    std::optional<std::string_view> token_view;
    if (token) token_view = *token;

    auto prepared = prepare_send_blocking(call.state(), network, account, to, amount, token_view);
    if (!prepared) return pass(prepared);
    return prepare_send_json(prepared->id, prepared->review);
}

[[nodiscard]] CommandResult confirm_send(Call &call) {
    auto args = call.read(arg::u64("id"));
    if (!args) return pass(args);
    const auto &[id] = *args;

    // The take-and-send steps are done here rather than through confirm_send_blocking so that
    // call.commit() can be handed to send_prepared.
    auto confirmed = take_confirmed_send(call.state(), id);
    if (!confirmed) return pass(confirmed);
    // Once the transaction leaves for its node, its answer is the one
    // send_prepared gives (the hash, or a failure that says whether it may
    // have been sent), or the program ends.
    auto sent = send_prepared(confirmed->prepared, confirmed->seed, [&call] { call.commit(); });
    if (!sent) return pass(sent);
    return send_result_json(*sent);
}

// prepare_send's row carries no Changes::made, although it replaces the pending send in memory.
constexpr CommandRow kRows[] = {
    {"prepare_send", Runs::blocking_pool, prepare_send},
    {"confirm_send", Runs::blocking_pool, confirm_send, Changes::made},
};

}  // namespace

std::span<const CommandRow> send_commands() { return kRows; }

}  // namespace brisvane
