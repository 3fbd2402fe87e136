/*
 * Orders connections by stage first and by time within a stage, so that the front can close the
 * one with the smallest rank.
 */
#include "eviction.hpp"

namespace http_front {

std::optional<EvictionRank> eviction_rank(const Holding& h, Clock::time_point now) {
    using Stage = Holding::Stage;
    switch (h.stage) {
        case Stage::Serving:
            return std::nullopt;
        case Stage::Draining:
            return EvictionRank{0, h.since};
        case Stage::Head:
            return EvictionRank{1, h.since};
        case Stage::Unread:
            // At 99 ms the connection is spared; from 100 ms on it competes with idle ones.
            if (now - h.since < kUnreadGrace) return std::nullopt;
            return EvictionRank{2, h.since};
        case Stage::Idle:
            return EvictionRank{2, h.since};
        case Stage::Body:
            return EvictionRank{3, h.since};
    }
    return std::nullopt;
}

}  // namespace http_front
