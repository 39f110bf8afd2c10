/*
 * Runs submitted tasks on at most max_threads_ worker threads, started on demand. submit queues
 * the task under the mutex and starts a thread only when queued tasks outnumber idle workers. Each
 * worker waits on the condition variable, takes tasks from the front and runs them unlocked. The
 * destructor sets stopping_ and joins every thread, and workers finish any queued tasks first.
 */
#include "service/pool.hpp"

#include <new>
#include <system_error>

namespace brisvane {

// A bound of 0 becomes 1, so at least one thread may be started.
BlockingPool::BlockingPool(size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto &thread : threads_) thread.join();
}

bool BlockingPool::submit(std::function<void()> task) {
    std::unique_lock guard(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && threads_.size() < max_threads_) {
        // When none can be started, a thread already there runs the task
        // once it is free; without any, nothing ever would.
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::bad_alloc &) {
            if (threads_.empty()) {
                queue_.pop_back();
                throw;
            }
        } catch (const std::system_error &) {
            if (threads_.empty()) {
                queue_.pop_back();
                return false;
            }
        }
    }
    guard.unlock();
    wake_.notify_one();
    return true;
}

void BlockingPool::work() {
    std::unique_lock guard(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        // The queue is empty here only after stopping_ is set, because the wait returns only on
        // stopping_ or on queued work.
        if (queue_.empty()) return;
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        try {
            task();
        } catch (...) {
            // Nothing may end the thread.
        }
        // The task is released before the lock is taken again, so its captures are destroyed
        // outside the lock.
        task = nullptr;
        guard.lock();
    }
}

}  // namespace brisvane
