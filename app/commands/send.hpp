// Sending in two steps: a transfer is prepared and kept as the one pending
// send, then confirmed by the id of its review, signed with a copy of the
// session's seed and handed to the network's node. The commands prepare_send
// and confirm_send (rows: send_commands(), commands.hpp) both run on the
// blocking pool: they wait on the network's node.
//
//   Result<PrepareSendResult> review = prepare_send_blocking(inner, "sepolia", 0, to, "0.25", std::nullopt);
//   Result<SendResult> sent = confirm_send_blocking(inner, review->id);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "send/broadcast.hpp"
#include "send/transfer.hpp"
#include "service/state.hpp"

namespace brisvane {

// How old a review may be when it is confirmed; older ones are refused.
inline constexpr std::chrono::seconds review_lifetime{120};

struct PrepareSendResult {
    uint64_t id = 0;  // the stored pending send's id
    SendReview review;
};

// Whether a review made at `created` is too old at `now`: more than
// review_lifetime, to the nanosecond. A clock reading earlier counts as no
// time at all.
[[nodiscard]] bool review_expired(MonotonicInstant created, MonotonicInstant now);

// A fresh review id: 8 bytes of the system's random generator with all but
// the low 53 bits cleared, so it survives a trip through a double. Throws
// RandomUnavailable when the generator fails.
[[nodiscard]] uint64_t new_review_id();

// The body of prepare_send. Loads the vault, looks up the network and the
// account (their errors in that order), prepares the transfer (no session
// needed, no lock held meanwhile) and only when that succeeds replaces the
// pending send with it. A failed preparation leaves an earlier pending send
// in place.
[[nodiscard]] Result<PrepareSendResult> prepare_send_blocking(Inner &inner, std::string_view network,
                                                              uint32_t account, std::string_view to,
                                                              std::string_view amount,
                                                              std::optional<std::string_view> token,
                                                              MonotonicClock clock = monotonic_now);

// The body of confirm_send. Takes the pending send out first, so it is gone
// whatever happens next, then checks in this order: something pending, the
// id, the age, a session, the session's stick (the last two while holding
// the session lock). Signs and broadcasts with no lock held, with a copy of
// the seed that is wiped on both outcomes.
[[nodiscard]] Result<SendResult> confirm_send_blocking(Inner &inner, uint64_t id, MonotonicClock clock = monotonic_now);

// confirm_send_blocking's checks, up to the broadcast: the pending send
// taken out and a copy of the session's seed, which wipes itself.
struct ConfirmedSend {
    PreparedSend prepared;
    Seed seed;
};
[[nodiscard]] Result<ConfirmedSend> take_confirmed_send(Inner &inner, uint64_t id,
                                                        MonotonicClock clock = monotonic_now);

}  // namespace brisvane
