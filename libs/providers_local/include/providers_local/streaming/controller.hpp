#pragma once
// The hop of the streaming Whisper transcriber: how much new audio arrives between two decodes of the
// window. One controller is shared by every stream of one engine object; the load is the sum of all
// streams' smoothed decode costs over the hop, and the hop moves along a ladder of rungs.
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace providers_local::streaming::controller {

inline const std::vector<std::int64_t> DEFAULT_LADDER{1000, 1500, 2000, 3000, 4000, 5000};

class HopController {
public:
    // An empty ladder, a rung below 1 ms or a rung not above the one before gives the default ladder.
    explicit HopController(std::vector<std::int64_t> ladder = DEFAULT_LADDER);

    // The new stream's slot index.
    std::size_t register_stream();
    std::int64_t current_hop() const;
    // Records one decode of the stream in `slot` (cost 0 for a skipped pass) and answers the hop to use.
    std::int64_t record_decode(std::size_t slot, std::uint64_t cost_ms, std::uint64_t now_ms);
    double load(std::uint64_t now_ms) const;
    // True once the top rung has stayed overloaded for 4 s.
    bool sustained_backlog(std::uint64_t now_ms) const;

    const std::vector<std::int64_t>& ladder() const { return ladder_; }

private:
    struct Slot {
        double ema_ms = 0;
        std::uint64_t at_ms = 0;
        bool has_value = false;
    };
    double fresh_sum(std::uint64_t now_ms) const;  // under the lock

    mutable std::mutex mutex_;
    std::vector<std::int64_t> ladder_;
    std::size_t rung_ = 0;
    std::vector<Slot> slots_;
    std::optional<std::uint64_t> underloaded_since_;
    std::optional<std::uint64_t> overloaded_since_;
    std::uint64_t last_change_ms_ = 0;
};

}  // namespace providers_local::streaming::controller
