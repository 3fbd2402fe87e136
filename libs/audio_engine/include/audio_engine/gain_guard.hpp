#pragma once
// Watches microphone samples for clipping and proposes an input gain (the endpoint volume scalar):
// down by 20 % at most once every 3 s while more than 1 % of a 1.5 s window clips, never below 0.2;
// up by 12 % after each 30 s of clean windows, never above the ceiling.
#include <cstdint>
#include <optional>
#include <span>

namespace audio_engine {

class ClipGainGuard {
public:
    // Starts at `level`, which is also the ceiling.
    explicit ClipGainGuard(float level) : ClipGainGuard(level, level) {}
    ClipGainGuard(float gain, float ceiling) : gain_(gain), ceiling_(ceiling) {}

    // Counts one frame observed at now_ms (any monotonic millisecond clock of the caller's choosing).
    // Returns true when gain() changed.
    bool observe(std::span<const std::int16_t> samples, std::uint64_t now_ms);

    float gain() const { return gain_; }
    float ceiling() const { return ceiling_; }

private:
    std::optional<std::uint64_t> window_start_ms_;
    std::uint64_t clipped_ = 0;
    std::uint64_t total_ = 0;
    std::optional<std::uint64_t> last_change_ms_;
    std::optional<std::uint64_t> clean_since_ms_;
    float gain_;
    float ceiling_;
};

}  // namespace audio_engine
