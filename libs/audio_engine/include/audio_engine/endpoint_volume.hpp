#pragma once
// A microphone's endpoint level, read and set by numeric source id. The live gain guard reads and sets it;
// the recorder mutes with 0.0 and unmutes with 1.0.
#include <cstdint>
#include <optional>

#include "audio_engine/capture_backend.hpp"

namespace audio_engine {

// The level clamped to 0.0..1.0; not-a-number stays as it is.
float clamp_level(float level);

// The level, or nothing when no microphone has that id or the server cannot be asked.
std::optional<float> get_mic_volume(CaptureBackend& backend, std::uint32_t id);
// Sets the clamped level; false when no microphone has that id, the server refused, or the level is not a
// number.
bool set_mic_volume(CaptureBackend& backend, std::uint32_t id, float level);

}  // namespace audio_engine
