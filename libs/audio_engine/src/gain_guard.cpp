/*
 * Steers a gain from the share of clipped samples: observe collects samples over a window, lowers
 * the gain quickly when too many clip, and raises it slowly towards ceiling_ after a long clean
 * run. It returns true only when gain_ has changed.
 */
#include "audio_engine/gain_guard.hpp"

#include <algorithm>
#include <cmath>

namespace audio_engine {
namespace {

constexpr int kClipMagnitude = 32440;  // about -0.1 dBFS
constexpr std::uint64_t kWindowMs = 1500;
constexpr std::uint64_t kLowerEveryMs = 3000;
constexpr std::uint64_t kCleanRunMs = 30000;
constexpr float kClipRatio = 0.01f;
constexpr float kLowerFactor = 0.8f;
constexpr float kFloor = 0.2f;
constexpr float kRaiseFactor = 1.12f;

// Yields 0 when time appears to run backwards, where the unsigned subtraction would wrap to a huge
// interval.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

bool ClipGainGuard::observe(std::span<const std::int16_t> samples, std::uint64_t now_ms) {
    if (samples.empty()) return false;
    // Widened to int first, since the magnitude of -32768 does not fit in 16 bits.
    for (std::int16_t s : samples) clipped_ += std::abs(static_cast<int>(s)) >= kClipMagnitude;
    total_ += samples.size();

    if (!window_start_ms_) {
        window_start_ms_ = now_ms;
        return false;
    }
    if (since(now_ms, *window_start_ms_) < kWindowMs) return false;

    const float ratio = static_cast<float>(clipped_) / static_cast<float>(total_);
    clipped_ = 0;
    total_ = 0;
    window_start_ms_ = now_ms;

    // In a window of 24000 samples, more than 240 must clip. From 1.0 the gain then steps through
    // 0.8, 0.64 and 0.512 down to kFloor.
    if (ratio > kClipRatio) {
        clean_since_ms_.reset();
        const bool allowed = !last_change_ms_ || since(now_ms, *last_change_ms_) >= kLowerEveryMs;
        if (allowed && gain_ > kFloor) {
            const float next = std::max(kLowerFactor * gain_, kFloor);
            if (next < gain_) {
                gain_ = next;
                last_change_ms_ = now_ms;
                return true;
            }
        }
        return false;
    }

    if (!clean_since_ms_) {
        clean_since_ms_ = now_ms;
        return false;
    }
    if (since(now_ms, *clean_since_ms_) < kCleanRunMs) return false;
    if (gain_ < ceiling_) {
        const float product = kRaiseFactor * gain_;
        const float next = std::isnan(product) ? ceiling_ : std::min(product, ceiling_);
        if (next > gain_) {
            gain_ = next;
            last_change_ms_ = now_ms;
            // Restarting the clean run makes the next raise wait another 30 s.
            clean_since_ms_ = now_ms;
            return true;
        }
    }
    return false;
}

}  // namespace audio_engine
