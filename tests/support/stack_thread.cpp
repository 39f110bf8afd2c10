/*
 * Runs work on one new pthread with the requested stack size and joins it, so the caller blocks
 * until work ends.
 */
#include "stack_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>

namespace brisvane {

void run_with_stack(size_t bytes, const std::function<void()> &work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // A rejected size is carried into started, so no thread is made and the assert below reports
    // that error code.
    const int sized = pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread{};
    const int started = sized == 0 ? pthread_create(
                                         &thread, &attr,
                                         [](void *arg) -> void * {
                                             (*static_cast<const std::function<void()> *>(arg))();
                                             return nullptr;
                                         },
                                         const_cast<std::function<void()> *>(&work))
                                   : sized;
    pthread_attr_destroy(&attr);
    ASSERT_EQ(started, 0) << "no thread with a stack of " << bytes << " bytes: " << std::strerror(started);
    pthread_join(thread, nullptr);
}

}  // namespace brisvane
