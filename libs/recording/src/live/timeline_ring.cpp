/*
 * Holds 16-bit samples in one contiguous run addressed by absolute position, start_ being the
 * position of the first. Pushes extend the run and trim its front to max_len_; a read copies a
 * window out and then discards everything before the window's end, so windows must be asked for in
 * ascending order.
 */
#include "recording/live/timeline_ring.hpp"

#include <algorithm>

namespace recording::live_pipeline {

void TimelineRing::push_frame(std::uint64_t pos, std::span<const std::int16_t> samples) {
    if (samples_.empty()) {
        start_ = pos;
        samples_.insert(samples_.end(), samples.begin(), samples.end());
    } else if (pos >= end()) {
        const std::uint64_t gap = pos - end();
        // Zeros for a gap this long would push out all older samples anyway, so the run restarts
        // at pos.
        if (gap > max_len_) {
            samples_.clear();
            start_ = pos;
        } else {
            samples_.insert(samples_.end(), gap, 0);
        }
        samples_.insert(samples_.end(), samples.begin(), samples.end());
    } else {
        // Samples already held win: with end() at 100, 30 samples pushed at 90 add only their last
        // 20.
        const std::uint64_t overlap = end() - pos;
        if (overlap < samples.size())
            samples_.insert(samples_.end(), samples.begin() + static_cast<std::ptrdiff_t>(overlap), samples.end());
    }
    if (samples_.size() > max_len_) {
        const std::uint64_t excess = samples_.size() - max_len_;
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(excess));
        start_ += excess;
    }
}

bool TimelineRing::read_at(std::uint64_t p, std::span<std::int16_t> out) {
    if (samples_.empty() || p >= end()) return false;
    // Parts of the window outside the held run stay silent.
    std::fill(out.begin(), out.end(), std::int16_t{0});
    const std::uint64_t window_end = p + out.size();
    const std::uint64_t from = std::max(p, start_);
    const std::uint64_t to = std::min(window_end, end());
    for (std::uint64_t i = from; i < to; ++i) out[i - p] = samples_[i - start_];
    drop_before(window_end);
    return true;
}

void TimelineRing::drop_before(std::uint64_t pos) {
    if (pos <= start_) return;
    const std::uint64_t n = std::min<std::uint64_t>(pos - start_, samples_.size());
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
    start_ += n;
}

}  // namespace recording::live_pipeline
