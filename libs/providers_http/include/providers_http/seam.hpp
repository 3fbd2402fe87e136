#pragma once
// Test seam: shorten every request's time limit and replace the rate-limit sleeper, so limits and
// retry schedules can be checked without waiting minutes.
#include <chrono>
#include <functional>

#include "background/work.hpp"
#include "providers_http/stop_token.hpp"

namespace providers_http::seam {

// Returns false when the wait was ended by the stop token.
using Sleeper = std::function<bool(std::chrono::seconds, const StopToken&)>;

class ScopedTimeLimit {
public:
    explicit ScopedTimeLimit(std::chrono::milliseconds limit);
    ~ScopedTimeLimit();
    ScopedTimeLimit(const ScopedTimeLimit&) = delete;
    ScopedTimeLimit& operator=(const ScopedTimeLimit&) = delete;
};

// The end waits for the work begun meanwhile (background::start) and for waits in progress, which may
// still call the sleeper.
class ScopedSleeper {
public:
    explicit ScopedSleeper(Sleeper sleeper);
    ~ScopedSleeper();
    ScopedSleeper(const ScopedSleeper&) = delete;
    ScopedSleeper& operator=(const ScopedSleeper&) = delete;

private:
    background::WaitAtEnd work_;  // first: its mark is taken before the sleeper is installed
    Sleeper previous_;
};

// For use inside the library: the limit in force for a nominal one, and the rate-limit wait.
std::chrono::milliseconds time_limit(std::chrono::milliseconds nominal);
bool rate_limit_wait(std::chrono::seconds wait, const StopToken& stop);

}  // namespace providers_http::seam
