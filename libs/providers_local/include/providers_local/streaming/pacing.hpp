#pragma once
// When a live engine tells the supervisor that it falls behind: only after a streak of backlog of
// 60 s, then at most once every 30 s while the streak lasts. Times come from the caller's clock.
#include <chrono>
#include <cstdint>
#include <optional>

namespace providers_local::streaming::pacing {

using Clock = std::chrono::steady_clock;

inline constexpr auto STREAK = std::chrono::seconds(60);
inline constexpr auto REPEAT = std::chrono::seconds(30);

class FallingBehindPacer {
public:
    // One observation: whether the engine is backlogged now. True when FallingBehind is to be sent.
    bool observe(bool backlogged, Clock::time_point now);

private:
    std::optional<Clock::time_point> since_;
    std::optional<Clock::time_point> last_sent_;
};

// The live Parakeet engine's backlog rule for one receive cycle: a backlog above twice the current hop
// starts or continues a streak; after 60 s the hop doubles (twice at most), then FallingBehind follows.
class ParakeetBacklog {
public:
    struct Step {
        std::optional<std::int64_t> widened_to_ms;  // the new current hop, when it widened
        bool falling_behind = false;
    };
    explicit ParakeetBacklog(std::int64_t base_hop_ms) : base_hop_ms_(base_hop_ms) {}
    std::int64_t current_hop_ms() const { return base_hop_ms_ * factor_; }
    Step observe(std::int64_t backlog_ms, Clock::time_point now);

private:
    std::int64_t base_hop_ms_;
    std::int64_t factor_ = 1;
    std::optional<Clock::time_point> since_;
    std::optional<Clock::time_point> last_sent_;
};

}  // namespace providers_local::streaming::pacing
