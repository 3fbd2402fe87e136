/*
 * Turns backlog readings into paced signals. Both classes want the backlog to last for STREAK
 * without a break and leave REPEAT between notices.
 */
#include "providers_local/streaming/pacing.hpp"

namespace providers_local::streaming::pacing {

bool FallingBehindPacer::observe(bool backlogged, Clock::time_point now) {
    if (!backlogged) {
        // last_sent_ is kept, so a new streak still respects REPEAT.
        since_.reset();
        return false;
    }
    if (!since_) since_ = now;
    if (now - *since_ < STREAK) return false;
    if (last_sent_ && now - *last_sent_ < REPEAT) return false;
    last_sent_ = now;
    return true;
}

ParakeetBacklog::Step ParakeetBacklog::observe(std::int64_t backlog_ms, Clock::time_point now) {
    Step step;
    if (backlog_ms <= 2 * current_hop_ms()) {
        since_.reset();
        return step;
    }
    if (!since_) since_ = now;
    if (now - *since_ < STREAK) return step;
    // Widening comes before any notice, and each doubling starts a new streak, giving the wider
    // hop time to help.
    if (factor_ < 4) {
        factor_ *= 2;
        since_.reset();
        step.widened_to_ms = current_hop_ms();
    } else if (!last_sent_ || now - *last_sent_ >= REPEAT) {
        last_sent_ = now;
        step.falling_behind = true;
    }
    return step;
}

}  // namespace providers_local::streaming::pacing
