// Work run on a thread with a stack of a chosen size, to see that a walk
// which recurses once per level of a JSON tree fits the threads that do it.
//
// The blocking pool's threads (std::thread) get the process's soft stack
// limit as their stack: 8 MiB by default, 2 MiB when the limit is unlimited.
// The main thread, where the driver and the window read requests, has the
// whole limit. The smaller of these is the one to fit.
#pragma once

#include <cstddef>
#include <functional>

namespace brisvane {

inline constexpr size_t kSmallestThreadStack = size_t{2} << 20;

// Runs `work` to its end on a new thread whose stack is `bytes` long, and
// waits for it. Fails the test when no such thread can be started.
void run_with_stack(size_t bytes, const std::function<void()> &work);

}  // namespace brisvane
