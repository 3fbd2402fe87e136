#pragma once
// The process's soft open-file limit set for a test, and put back after it.
#include <sys/resource.h>

#include <algorithm>

namespace testing_support {

class ScopedFileLimit {
public:
    // SOFT as the limit, the hard one raised to it when it is lower and the process may.
    explicit ScopedFileLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit wanted{soft, std::max(soft, saved_.rlim_max)};
        if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
            wanted = {std::min(soft, saved_.rlim_max), saved_.rlim_max};
            ::setrlimit(RLIMIT_NOFILE, &wanted);
        }
    }
    ~ScopedFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    ScopedFileLimit(const ScopedFileLimit&) = delete;
    ScopedFileLimit& operator=(const ScopedFileLimit&) = delete;

    // The soft limit now.
    static rlim_t current() {
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        return now.rlim_cur;
    }

private:
    rlimit saved_{};
};

}  // namespace testing_support
