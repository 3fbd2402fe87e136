#pragma once
// The live feed leveller: raises quiet but present speech towards a peak envelope of 0.15, never by more
// than 8x, and never raises audio whose peak or envelope lies below the floor (background noise).
#include <cstdint>
#include <span>

namespace recording::live_pipeline {

inline constexpr float kLevellerTarget = 0.15f;
inline constexpr float kSystemEnvFloor = 0.02f;

struct Leveller {
    float env = kLevellerTarget;
    float floor = kSystemEnvFloor;

    // `peak` is the batch's largest magnitude over 32768. Returns the gain applied (1 when none) and
    // rewrites the batch when it applies one.
    float level(std::span<std::int16_t> batch, float peak);
};

// Largest magnitude of the samples over 32768, -32768 counting as 32767.
float peak_of(std::span<const std::int16_t> samples);

}  // namespace recording::live_pipeline
