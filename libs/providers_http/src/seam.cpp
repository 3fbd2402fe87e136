#include "providers_http/seam.hpp"

#include <mutex>
#include <optional>

namespace providers_http::seam {
namespace {

std::mutex mutex;
std::optional<std::chrono::milliseconds> limit_override;
Sleeper sleeper_override;

}  // namespace

ScopedTimeLimit::ScopedTimeLimit(std::chrono::milliseconds limit) {
    std::lock_guard lock(mutex);
    limit_override = limit;
}
ScopedTimeLimit::~ScopedTimeLimit() {
    std::lock_guard lock(mutex);
    limit_override.reset();
}

ScopedSleeper::ScopedSleeper(Sleeper sleeper) {
    std::lock_guard lock(mutex);
    sleeper_override = std::move(sleeper);
}
ScopedSleeper::~ScopedSleeper() {
    std::lock_guard lock(mutex);
    sleeper_override = nullptr;
}

std::chrono::milliseconds time_limit(std::chrono::milliseconds nominal) {
    std::lock_guard lock(mutex);
    return limit_override.value_or(nominal);
}

bool rate_limit_wait(std::chrono::seconds wait, const StopToken& stop) {
    Sleeper sleeper;
    {
        std::lock_guard lock(mutex);
        sleeper = sleeper_override;
    }
    if (sleeper) return sleeper(wait, stop);
    if (stop.stop_requested()) return false;
    return stop.sleep_for(wait);
}

}  // namespace providers_http::seam
