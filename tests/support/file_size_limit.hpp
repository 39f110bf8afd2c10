// Files written by this process may grow to a given size and no further
// while the object lives; a write beyond fails with EFBIG instead of a
// signal. The limit is the whole process's, so a test that uses it runs
// nothing else that writes files meanwhile.
//
//   FileSizeLimit limit(300);
//   ... a write past 300 bytes now fails with "File too large" ...
#pragma once

#include <csignal>

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace brisvane {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limited = old_;
        limited.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

}  // namespace brisvane
