/*
 * Multiplies three fixed sines by a gated envelope, so the same length gives the same samples on
 * each call.
 */
#pragma once
// Voiced syllables with pauses, like speech in level and rhythm: 16 kHz samples.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace bench_support {

inline std::vector<std::int16_t> speechlike(double seconds) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // Only the positive halves of the 2.5 Hz sine sound, 0.2 s on and 0.2 s off, and the last
        // second of each 7 s stays silent.
        const double env = std::max(0.0, std::sin(2 * M_PI * 2.5 * t)) * (std::fmod(t, 7.0) < 6.0 ? 1.0 : 0.0);
        const double v = env * (0.5 * std::sin(2 * M_PI * 140 * t) + 0.3 * std::sin(2 * M_PI * 420 * t) +
                                0.2 * std::sin(2 * M_PI * 1100 * t));
        s[i] = static_cast<std::int16_t>(8000.0 * v);
    }
    return s;
}

}  // namespace bench_support
