/*
 * Lets a scope replace the request time limit and the rate-limit wait, which the rest of the
 * library reads through time_limit and rate_limit_wait.
 */
#include "providers_http/seam.hpp"

#include <mutex>
#include <optional>

#include "background/hook.hpp"

namespace providers_http::seam {
namespace {

std::mutex mutex;
std::optional<std::chrono::milliseconds> limit_override;
// Leaked: a request may still wait while static objects are destroyed at exit.
background::Hook<bool(std::chrono::seconds, const StopToken&)>& sleeper_override() {
    static auto* hook = new background::Hook<bool(std::chrono::seconds, const StopToken&)>;
    return *hook;
}

}  // namespace

ScopedTimeLimit::ScopedTimeLimit(std::chrono::milliseconds limit) {
    std::lock_guard lock(mutex);
    // Holds one value at a time: the destructor clears it instead of bringing back an earlier
    // limit.
    limit_override = limit;
}
ScopedTimeLimit::~ScopedTimeLimit() {
    std::lock_guard lock(mutex);
    limit_override.reset();
}

// Keeps the sleeper it displaces, so nested scopes restore one another if they end in reverse
// order.
ScopedSleeper::ScopedSleeper(Sleeper sleeper) : previous_(sleeper_override().exchange(std::move(sleeper))) {}
ScopedSleeper::~ScopedSleeper() {
    (void)work_.wait();
    sleeper_override().exchange(std::move(previous_));
}

std::chrono::milliseconds time_limit(std::chrono::milliseconds nominal) {
    std::lock_guard lock(mutex);
    return limit_override.value_or(nominal);
}

// True means the full wait passed; the default returns false when a stop came before or during it.
bool rate_limit_wait(std::chrono::seconds wait, const StopToken& stop) {
    return sleeper_override().call_or(
        [](std::chrono::seconds w, const StopToken& s) { return !s.stop_requested() && s.sleep_for(w); }, wait, stop);
}

}  // namespace providers_http::seam
