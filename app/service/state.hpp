// The one piece of state shared between commands, the blocking pool and the
// stick watch: the unlocked session, the pending send and the stick presence
// seen by the previous watch pass.
//
// Each field sits behind its own lock. No code holds two of them at once:
// paths that touch several take them one after another. A lock is released
// on every way out of its holder, a thrown exception included, and the next
// holder sees the value as the failed one left it.
//
// The vault's writer lock (lock_vault_writers, vault_file.hpp) comes after
// these in the lock order: add_account takes it while it holds the session
// lock, and whoever holds it takes none of these. create_wallet and
// import_vault let go of it before they end the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/secret.hpp"
#include "send/transfer.hpp"

namespace brisvane {

// A value that can only be reached while its lock is held.
template <class T> class Locked {
public:
    // Holds the lock for as long as it lives.
    class Guard {
    public:
        T &operator*() const { return *value_; }
        T *operator->() const { return value_; }

    private:
        friend class Locked;
        Guard(std::mutex &mutex, T &value) : lock_(mutex), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        T *value_;
    };

    Locked() = default;
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

    [[nodiscard]] Guard lock() { return Guard(mutex_, value_); }

private:
    std::mutex mutex_;
    T value_{};
};

// The unlocked session: which wallet was opened and its BIP-39 seed. There is
// at most one; it is never copied whole (readers hold the session lock while
// they look, and whoever needs the seed beyond that copies it into its own
// wiped buffer).
struct Session {
    std::string wallet_id;
    SecretArray<64> seed;

    Session(std::string id, const SecretArray<64> &seed_bytes) : wallet_id(std::move(id)), seed(seed_bytes) {}
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
};

// The clock a review's age is judged on: the system's monotonic clock, which
// stands still while the computer sleeps (steady_clock is CLOCK_MONOTONIC on
// Linux), so time asleep does not count towards the review's age.
using MonotonicInstant = std::chrono::steady_clock::time_point;
using MonotonicClock = MonotonicInstant (*)();
[[nodiscard]] inline MonotonicInstant monotonic_now() { return std::chrono::steady_clock::now(); }

// The one prepared transfer awaiting confirmation.
struct PendingSend {
    uint64_t id = 0;            // random, below 2^53
    MonotonicInstant created;   // taken just before it was stored
    PreparedSend prepared{};    // what confirmation signs, as it was reviewed
};

struct Inner {
    Locked<std::optional<Session>> session;
    Locked<std::optional<PendingSend>> pending_send;
    // Read and written only by the stick watch.
    Locked<bool> last_usb_present;
};

// Ends a session: overwrites the seed with zeros and empties the slot. Call it
// while holding the session lock, on every path that ends or replaces a
// session. Returns whether there was a session to end.
bool drop_session(std::optional<Session> &session) noexcept;

// Locks the wallet: ends the session, then drops a prepared send. One lock
// after the other, never both.
void lock_wallet(Inner &inner) noexcept;

}  // namespace brisvane
