/*
 * Small numeric helpers for the archive: the bitrate choice, the loudness gain of a track and the
 * stream serial. They share no state.
 */
#include "archive_levels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace recording::compress {

std::uint32_t snap_bitrate_kbps(std::uint32_t requested) {
    constexpr std::array<std::uint32_t, 5> table = {16, 20, 24, 32, 48};
    std::uint32_t best = table[0];
    for (std::uint32_t entry : table) {
        const auto dist = [&](std::uint32_t e) { return e > requested ? e - requested : requested - e; };
        // Strictly nearer wins, so a tie keeps the lower entry: 28 is 4 away from both 24 and 32
        // and gives 24.
        if (dist(entry) < dist(best)) best = entry;
    }
    return best;
}

float track_gain(std::span<const std::int16_t> track) {
    if (track.empty()) return 1.0f;
    double sum = 0.0;
    int peak = 0;
    for (std::int16_t s : track) {
        sum += static_cast<double>(s) * s;
        // Widened first, so -32768 yields 32768.
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    const float mean_square = static_cast<float>(sum) / static_cast<float>(track.size());
    const float rms = std::sqrt(mean_square) / 32767.0f;
    if (rms <= 0.0001f) return 1.0f;
    float gain = 0.1f / rms;
    const float peak_level = static_cast<float>(peak) / 32767.0f;
    // The peak caps the gain: an rms of 0.05 asks for 2.0, but a peak of 0.5 allows only 1.9.
    if (peak_level > 0.0f) gain = std::min(gain, 0.95f / peak_level);
    return gain;
}

void apply_gain(std::span<std::int16_t> track, float gain) {
    if (gain == 1.0f) return;
    for (std::int16_t& s : track) {
        const float v = std::round(static_cast<float>(s) * gain);  // halves away from zero
        s = static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
}

std::uint32_t serial_from_subsec_nanos(std::int64_t nanos) {
    constexpr std::uint32_t kFallback = 0x2E7B5C91;
    // Rounded down to whole hundreds: 123456789 becomes 123456700, and anything below 100 gets the
    // fallback.
    const std::int64_t serial = nanos > 0 ? nanos / 100 * 100 : 0;
    return serial == 0 ? kFallback : static_cast<std::uint32_t>(serial);
}

}  // namespace recording::compress
