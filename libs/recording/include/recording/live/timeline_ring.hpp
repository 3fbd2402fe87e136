#pragma once
// 16-bit samples placed on one stream's timeline (sample positions of that stream), keeping at most
// max_len of the newest. Gaps are filled with silence, overlaps skipped, and a jump beyond max_len starts
// the ring afresh.
#include <cstdint>
#include <deque>
#include <span>

namespace recording::live_pipeline {

class TimelineRing {
public:
    explicit TimelineRing(std::uint64_t max_len) : max_len_(max_len) {}

    // `pos` is the stream position of the frame's first sample.
    void push_frame(std::uint64_t pos, std::span<const std::int16_t> samples);
    // Fills `out` with the window [p, p + out.size()): what the ring holds of it, zeros elsewhere; then drops
    // every sample before its end. False, and nothing changed, when the ring is empty or p is at or past end.
    bool read_at(std::uint64_t p, std::span<std::int16_t> out);
    // Drops every sample before `pos`.
    void drop_before(std::uint64_t pos);

    bool empty() const { return samples_.empty(); }
    std::uint64_t start() const { return start_; }
    std::uint64_t end() const { return start_ + samples_.size(); }
    std::uint64_t size() const { return samples_.size(); }
    const std::deque<std::int16_t>& samples() const { return samples_; }

private:
    std::uint64_t start_ = 0;
    std::deque<std::int16_t> samples_;
    std::uint64_t max_len_;
};

}  // namespace recording::live_pipeline
