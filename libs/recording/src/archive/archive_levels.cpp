/*
 * Holds the arithmetic of an archive build: the bitrate choice, loudness figures, the gain and the
 * stream serial. Samples go through add() into a TrackLevel, partial levels are joined by merge(),
 * track_gain() turns the total into one factor, and apply_gain() scales samples in place. The
 * functions share no state, so pieces can be measured apart and merged.
 */
#include "archive/archive_levels.hpp"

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
        // Strict less-than keeps the earlier, smaller entry on a tie: 28 is 4 away from both 24
        // and 32 and gives 24.
        if (dist(entry) < dist(best)) best = entry;
    }
    return best;
}

void TrackLevel::add(std::span<const std::int16_t> samples) {
    std::uint64_t sum = 0;
    int top = peak;
    for (std::int16_t s : samples) {
        const int v = s;
        // The square is taken as int, where -32768 still fits: it gives 1073741824.
        sum += static_cast<std::uint64_t>(v * v);
        top = std::max(top, std::abs(v));
    }
    sum_squares += sum;
    peak = top;
    count += samples.size();
}

void TrackLevel::merge(const TrackLevel& other) {
    sum_squares += other.sum_squares;
    peak = std::max(peak, other.peak);
    count += other.count;
}

float track_gain(const TrackLevel& level) {
    if (level.count == 0) return 1.0f;
    const float mean_square = static_cast<float>(static_cast<double>(level.sum_squares)) / static_cast<float>(level.count);
    const float rms = std::sqrt(mean_square) / 32767.0f;
    if (rms <= 0.0001f) return 1.0f;
    float gain = 0.1f / rms;
    const float peak_level = static_cast<float>(level.peak) / 32767.0f;
    // The peak limit can only lower the gain: rms 0.05 asks for 2.0, but a peak of 0.95 holds it
    // to 1.0.
    if (peak_level > 0.0f) gain = std::min(gain, 0.95f / peak_level);
    return gain;
}

float track_gain(std::span<const std::int16_t> track) {
    TrackLevel level;
    level.add(track);
    return track_gain(level);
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
    // Rounds down to whole hundreds, so 1234 becomes 1200 and anything under 100 becomes 0, which
    // takes the fallback.
    const std::int64_t serial = nanos > 0 ? nanos / 100 * 100 : 0;
    return serial == 0 ? kFallback : static_cast<std::uint32_t>(serial);
}

}  // namespace recording::compress
