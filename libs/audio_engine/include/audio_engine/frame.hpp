#pragma once
// The engine's standard frame: 320 signed 16-bit mono samples at 16000 Hz (20 ms).
#include <array>
#include <cmath>
#include <cstdint>

namespace audio_engine {

inline constexpr std::uint32_t kEngineSampleRate = 16000;
inline constexpr std::size_t kFrameSamples = 320;

using Frame = std::array<std::int16_t, kFrameSamples>;

// clamp(x, -1, 1) x 32767 truncated toward zero, so -1.0 gives -32767, never -32768; NaN gives 0.
inline std::int16_t to_engine_sample(float x) {
    if (std::isnan(x)) return 0;
    const float c = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    return static_cast<std::int16_t>(c * 32767.0f);
}

}  // namespace audio_engine
