// The blocking pool: threads for blocking work (key derivation, file I/O,
// network calls) so that the slow commands never hold up the caller.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brisvane {

// A new thread is started whenever a task arrives and none is idle, up to a
// limit; beyond it tasks wait in order. Threads stay for the life of the pool.
class BlockingPool {
public:
    static constexpr size_t default_max_threads = 64;

    explicit BlockingPool(size_t max_threads = default_max_threads);
    // Runs what is queued, then joins every thread.
    ~BlockingPool();
    BlockingPool(const BlockingPool &) = delete;
    BlockingPool &operator=(const BlockingPool &) = delete;

    // Queues the task. False, with the task dropped unrun, when the pool has
    // no thread and the system starts none. Throws std::bad_alloc, with
    // nothing queued, when there is no memory to queue the task or, the pool
    // having no thread, to start one. A task answers its own failures: one
    // that throws ends nothing, but what it threw is lost.
    [[nodiscard]] bool submit(std::function<void()> task);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    size_t max_threads_;
    bool stopping_ = false;
};

}  // namespace brisvane
