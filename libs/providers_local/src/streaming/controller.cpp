/*
 * Picks how much new audio streams gather between decodes, using one ladder of hop lengths shared
 * by the registered streams. Each stream reports its decode cost; the smoothed costs are added up
 * and divided by the current hop to give the load. High load moves up the ladder quickly, low load
 * moves down slowly, one rung at a time. A mutex guards the state, and fresh_sum relies on its
 * callers already holding it.
 */
#include "providers_local/streaming/controller.hpp"

#include <algorithm>
#include <limits>

namespace providers_local::streaming::controller {
namespace {

constexpr std::uint64_t kHoldMs = 4000;
constexpr std::uint64_t kNarrowAfterMs = 30000;
constexpr std::uint64_t kBacklogAfterMs = 4000;
constexpr double kWidenLoad = 0.9;
constexpr double kUnderLoad = 0.5;

// Gives 0 when the times are out of order, where unsigned subtraction would wrap to a huge age.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// Hops must be positive and strictly rising, because a higher rung is taken to mean less load.
bool valid(const std::vector<std::int64_t>& ladder) {
    if (ladder.empty()) return false;
    for (std::size_t i = 0; i < ladder.size(); ++i)
        if (ladder[i] < 1 || (i > 0 && ladder[i] <= ladder[i - 1])) return false;
    return true;
}

}  // namespace

HopController::HopController(std::vector<std::int64_t> ladder) : ladder_(valid(ladder) ? std::move(ladder) : DEFAULT_LADDER) {}

std::size_t HopController::register_stream() {
    std::lock_guard lock(mutex_);
    slots_.push_back({});
    return slots_.size() - 1;
}

std::int64_t HopController::current_hop() const {
    std::lock_guard lock(mutex_);
    return ladder_[rung_];
}

double HopController::fresh_sum(std::uint64_t now_ms) const {
    const auto hop = static_cast<std::uint64_t>(ladder_[rung_]);
    const std::uint64_t triple = hop > std::numeric_limits<std::uint64_t>::max() / 3 ? std::numeric_limits<std::uint64_t>::max() : 3 * hop;
    // A stream that stops reporting drops out of the sum after three hops, but not before 5 s: a
    // 1000 ms hop waits 5000 ms, a 3000 ms hop 9000 ms.
    const std::uint64_t horizon = std::max<std::uint64_t>(triple, 5000);
    double sum = 0;
    for (const auto& s : slots_)
        if (s.has_value && since(now_ms, s.at_ms) <= horizon) sum += s.ema_ms;
    return sum;
}

double HopController::load(std::uint64_t now_ms) const {
    std::lock_guard lock(mutex_);
    return fresh_sum(now_ms) / static_cast<double>(ladder_[rung_]);
}

bool HopController::sustained_backlog(std::uint64_t now_ms) const {
    std::lock_guard lock(mutex_);
    return overloaded_since_ && since(now_ms, *overloaded_since_) >= kBacklogAfterMs;
}

std::int64_t HopController::record_decode(std::size_t slot, std::uint64_t cost_ms, std::uint64_t now_ms) {
    std::lock_guard lock(mutex_);
    const std::int64_t hop_before = ladder_[rung_];
    if (slot < slots_.size()) {
        auto& s = slots_[slot];
        const auto cost = static_cast<double>(cost_ms);
        // The first cost is taken whole. After that, an average of 500 and a new cost of 1000 give
        // 650.
        s.ema_ms = s.has_value ? 0.3 * cost + 0.7 * s.ema_ms : cost;
        s.at_ms = now_ms;
        s.has_value = true;
    }
    const double sum = fresh_sum(now_ms);
    const double load = sum / static_cast<double>(ladder_[rung_]);
    const std::size_t last = ladder_.size() - 1;

    bool underloaded = false;
    // Overload counts only on the top rung, where no wider hop is left to absorb it. Both streaks
    // are updated before the hold check below, so they keep running while changes are held back.
    if (rung_ == last && load >= 1.0) {
        underloaded_since_.reset();
        if (!overloaded_since_) overloaded_since_ = now_ms;
    } else {
        overloaded_since_.reset();
        if (load < kUnderLoad) {
            underloaded = true;
            if (!underloaded_since_) underloaded_since_ = now_ms;
        } else {
            underloaded_since_.reset();
        }
    }

    bool widen = false;
    // A cost above the 63-bit range is far beyond any hop.
    if (cost_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) || static_cast<std::int64_t>(cost_ms) >= hop_before) {
        widen = true;
    } else if (since(now_ms, last_change_ms_) < kHoldMs) {
        return ladder_[rung_];
    } else {
        widen = load > kWidenLoad;
    }

    if (widen && rung_ < last) {
        const std::size_t top = std::min(rung_ + 2, last);
        // Skips a rung if the next one would still be too busy. With hops 1000, 2000 and 3000, a
        // sum of 1500 gives 0.75 at 2000 and stops there, while 1900 gives 0.95 and goes to 3000.
        if (rung_ + 1 < top)
            rung_ = sum / static_cast<double>(ladder_[rung_ + 1]) <= kWidenLoad ? rung_ + 1 : rung_ + 2;
        else
            rung_ = rung_ + 1;
        last_change_ms_ = now_ms;
        underloaded_since_.reset();
    } else if (rung_ > 0 && load < kUnderLoad && underloaded && underloaded_since_ &&
               since(now_ms, *underloaded_since_) >= kNarrowAfterMs) {
        --rung_;
        last_change_ms_ = now_ms;
        // The streak starts over, so each further step down needs another 30 s of low load.
        underloaded_since_ = now_ms;
    }
    return ladder_[rung_];
}

}  // namespace providers_local::streaming::controller
