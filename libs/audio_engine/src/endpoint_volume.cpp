/*
 * Reads and sets a microphone's level through the capture backend, reducing backend errors to an
 * empty optional or false.
 */
#include "audio_engine/endpoint_volume.hpp"

#include <algorithm>
#include <cmath>

namespace audio_engine {

// NaN passes through unchanged so that set_mic_volume can refuse it; 1.4 becomes 1.0.
float clamp_level(float level) { return std::isnan(level) ? level : std::clamp(level, 0.0f, 1.0f); }

std::optional<float> get_mic_volume(CaptureBackend& backend, std::uint32_t id) {
    auto level = backend.read_mic_volume(id);
    if (!level) return std::nullopt;
    return *level;
}

bool set_mic_volume(CaptureBackend& backend, std::uint32_t id, float level) {
    float clamped = clamp_level(level);
    if (std::isnan(clamped)) return false;
    return backend.write_mic_volume(id, clamped).has_value();
}

}  // namespace audio_engine
