// The stick watch: one detached thread that checks once a second whether the
// paired stick is still plugged in.
//
// While the stick is absent every pass ends the unlocked session (the seed is
// wiped) and drops the pending send, so pulling the stick out locks signing
// within about a second. The front end hears of it through "wallet-state",
// sent when the presence changed or a session was ended. A pass whose vault
// cannot be loaded does nothing at all.
#pragma once

#include <chrono>
#include <memory>

#include "service/service.hpp"
#include "service/state.hpp"

namespace brisvane {

inline constexpr std::chrono::seconds watch_interval{1};
inline constexpr const char *wallet_state_event = "wallet-state";

// What one pass saw and did.
struct WatchOutcome {
    bool vault_loaded = false;
    bool present = false;
    bool changed = false;          // presence differs from the previous pass
    bool session_ended = false;
    bool event_sent = false;
};

// One pass without its sleep: vault, paired stick, then the three locks one
// after another (last_usb_present, session, pending_send), never two at
// once, and the event with no lock held. A failure to send is ignored.
WatchOutcome watch_pass(Inner &inner, const EventSink &emit);

// Sleeps for the whole duration on the monotonic clock: a signal that cuts
// the sleep short only makes it continue for the time that remains.
void sleep_whole(std::chrono::nanoseconds duration);

// The thread's body: sleep, pass, for ever.
[[noreturn]] void watch_usb(EventSink emit, std::shared_ptr<Inner> inner);

}  // namespace brisvane
