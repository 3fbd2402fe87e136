#pragma once
#include <algorithm>
#include <cstdint>

namespace denoise {

// Reading divides by 32768, writing multiplies by 32767, so -1.0 becomes -32767, never -32768.
inline float from_pcm16(std::int16_t s) { return static_cast<float>(s) / 32768.0f; }
inline std::int16_t to_pcm16(float x) { return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f); }

}  // namespace denoise
