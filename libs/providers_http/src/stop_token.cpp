/*
 * A stop flag that other threads can poll or sleep on, kept in a shared state so that copies of a
 * token act as one.
 */
#include "providers_http/stop_token.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace providers_http {

struct StopToken::State {
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::condition_variable cv;
};

StopToken::StopToken() : state_(std::make_shared<State>()) {}

void StopToken::request_stop() const {
    {
        // Setting the flag under the mutex keeps a sleeper from missing the wake-up between its
        // check and its wait.
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
    }
    state_->cv.notify_all();
}

bool StopToken::stop_requested() const { return state_->stopped.load(); }

bool StopToken::sleep_for(std::chrono::milliseconds duration) const {
    std::unique_lock lock(state_->mutex);
    // True after the full duration, false on a stop; the predicate also filters spurious wake-ups.
    return !state_->cv.wait_for(lock, duration, [&] { return state_->stopped.load(); });
}

}  // namespace providers_http
