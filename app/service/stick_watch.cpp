#include "service/stick_watch.hpp"

#include <cerrno>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include "base/secret.hpp"
#include "service/fatal_end.hpp"
#include "vault/vault_file.hpp"
#include "volumes/volumes.hpp"

namespace brisvane {

namespace {

void send_event(const EventSink &emit) noexcept {
    try {
        if (emit) emit(wallet_state_event);
    } catch (...) {
        // Nobody listening is no reason to stop watching.
    }
}

}  // namespace

WatchOutcome watch_pass(Inner &inner, const EventSink &emit) {
    WatchOutcome outcome;
    {
        auto vault = load_vault();
        if (!vault) return outcome;
        outcome.vault_loaded = true;
        // The id from the file on disk, not the session's: a vault replaced
        // by another wallet's counts that wallet's stick.
        outcome.present = key_present(vault->wallet_id);
    }

    {
        auto last = inner.last_usb_present.lock();
        outcome.changed = *last != outcome.present;
        *last = outcome.present;
    }
    if (!outcome.present) {
        {
            auto session = inner.session.lock();
            outcome.session_ended = drop_session(*session);
        }
        {
            auto pending = inner.pending_send.lock();
            pending->reset();
        }
    }
    if (outcome.changed || outcome.session_ended) {
        send_event(emit);
        outcome.event_sent = true;
    }
    return outcome;
}

void sleep_whole(std::chrono::nanoseconds duration) {
    if (duration <= std::chrono::nanoseconds::zero()) return;
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto total = std::chrono::nanoseconds(deadline.tv_nsec) + duration;
    deadline.tv_sec += static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(total).count());
    deadline.tv_nsec = static_cast<long>((total % std::chrono::seconds(1)).count());
    // An absolute deadline: a sleep woken by a signal goes back to sleep
    // until the same moment, so only the remaining time is slept.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

void watch_usb(EventSink emit, std::shared_ptr<Inner> inner) {
    for (;;) {
        sleep_whole(watch_interval);
        try {
            watch_pass(*inner, emit);
        } catch (...) {
            // A pass that failed left the locks usable; the next one runs as usual.
        }
        // The pass read the stick secret; nothing of it waits out the second.
        wipe_thread_residue();
    }
}

void start_stick_watcher(Service &service) {
    try {
        std::thread(watch_usb, service.event_sink(), service.inner()).detach();
    } catch (const std::system_error &e) {
        end_with_line(kFatalExitCode, {"fatal: cannot start the stick watch: ", e.what()});
    }
}

}  // namespace brisvane
