#pragma once
// The running best `k` of a stream of scored passages: hits arrive in listing order (session, then
// passage) and only the best k are held, with their payloads, so memory is bounded by k and not by
// the library. The order is a total one: score highest first, a score that is not a number after
// every number, then session order, then passage order.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace app_core::commands::qa {

struct RankedHit {
    std::size_t session = 0;  // position among the sessions that took part
    std::size_t chunk = 0;    // position in that session's index
    float score = 0;
};

// True when `a` is cited before `b`.
inline bool ranks_before(const RankedHit& a, const RankedHit& b) {
    const bool a_nan = std::isnan(a.score), b_nan = std::isnan(b.score);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.score != b.score) return a.score > b.score;
    if (a.session != b.session) return a.session < b.session;
    return a.chunk < b.chunk;
}

template <class Payload>
class TopHits {
public:
    explicit TopHits(std::size_t k) : k_(k) {}

    // Whether `hit` would be kept; asked before its payload is built.
    bool wants(const RankedHit& hit) const {
        if (k_ == 0) return false;
        return held_.size() < k_ || ranks_before(hit, held_.front().first);
    }
    void add(const RankedHit& hit, Payload payload) {
        if (!wants(hit)) return;
        if (held_.size() == k_) {
            std::pop_heap(held_.begin(), held_.end(), worst_first);
            held_.pop_back();
        }
        held_.emplace_back(hit, std::move(payload));
        std::push_heap(held_.begin(), held_.end(), worst_first);
    }
    // The held hits, best first.
    std::vector<std::pair<RankedHit, Payload>> take_sorted() && {
        std::sort_heap(held_.begin(), held_.end(), worst_first);
        return std::move(held_);
    }

private:
    // A max-heap under this comparison keeps the hit that ranks last on top.
    static bool worst_first(const std::pair<RankedHit, Payload>& a, const std::pair<RankedHit, Payload>& b) {
        return ranks_before(a.first, b.first);
    }
    std::size_t k_;
    std::vector<std::pair<RankedHit, Payload>> held_;
};

}  // namespace app_core::commands::qa
