#pragma once
// Log mel filter-bank features of 16 kHz mono audio: 80 bins every 10 ms over 25 ms Povey windows,
// each bin's mean over the call subtracted. Fixed configuration, no dither, no state between calls.
#include <cstddef>
#include <span>
#include <vector>

namespace voiceprints {

inline constexpr std::size_t FBANK_BINS = 80;

struct Features {
    std::size_t frames = 0;
    std::vector<float> values;  // frames x FBANK_BINS, frame-major
};

// Fewer than 400 samples give no frame.
Features fbank(std::span<const float> samples);

}  // namespace voiceprints
