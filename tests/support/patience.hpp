// How long the tests wait for what must come, and how: for a condition,
// looked at until it holds or the time is up, never for a fixed time. The
// time is for a loaded machine (two cores shared with other work), where a
// process start, an Argon2id derivation, a test node's start or a thread's
// turn may come many seconds late; it is spent only when something is wrong,
// since a wait ends as soon as its condition holds.
//
//   ASSERT_TRUE(eventually([&] { return vault_exists(); }));
//
//   ThreadMark adder;
//   std::thread t([&] { adder.here(); run("add_account", ...); });
//   ASSERT_TRUE(adder.waits_on_a_lock());  // it sleeps in a lock held here
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/types.h>

namespace brisvane {

// The longest one wait for one thing may take (ctest gives a whole test 300 s).
inline constexpr std::chrono::seconds kPatience{120};

// A client's time limit that a test waits out on purpose (a node that never
// answers, a body that drips): long enough for a loaded machine to connect,
// send the request and read a head from a server on this machine, which such
// a test relies on before the limit.
inline constexpr std::chrono::seconds kWaitedOutDeadline{5};

// Looks at `done` (every millisecond) until it holds or `within` has passed;
// whether it held.
template <class Condition>
[[nodiscard]] bool eventually(Condition &&done, std::chrono::milliseconds within = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The calling thread's id, as /proc names it.
pid_t this_thread_id();

// Whether thread `tid` of this process sleeps in a futex wait, as a thread
// that waits for a lock held elsewhere does (from /proc/self/task/<tid>/syscall).
bool sleeps_in_futex_wait(pid_t tid);

// Whether the main thread of process `pid` (a child of this one) sleeps in
// poll(2) (from /proc/<pid>/syscall).
bool main_thread_sleeps_in_poll(pid_t pid);

// One thread marks itself; another waits until it sleeps waiting for a lock.
// Any futex wait after here() counts, so here() goes just before the step
// that takes the lock to watch, with nothing between that waits elsewhere.
class ThreadMark {
public:
    // Called on the thread to watch.
    void here() { tid_.store(this_thread_id()); }
    // Waits (up to `within`) until the marked thread sleeps in a futex wait.
    [[nodiscard]] bool waits_on_a_lock(std::chrono::milliseconds within = kPatience) const {
        return eventually([&] {
            const pid_t tid = tid_.load();
            return tid != 0 && sleeps_in_futex_wait(tid);
        }, within);
    }

private:
    std::atomic<pid_t> tid_{0};
};

}  // namespace brisvane
