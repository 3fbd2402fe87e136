#pragma once
// Reading chunk files back and finding what they hold: samples, loudness, the strongest frequency.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace testing_support {

// The 16-bit samples of a WAV file (empty when it cannot be read).
std::vector<std::int16_t> read_pcm16(const std::filesystem::path& path);

// The frequency (Hz) of the strongest spectral peak of the samples.
double dominant_hz(std::span<const std::int16_t> samples, double sample_rate = 16000.0);

double rms(std::span<const std::int16_t> samples);

// Samples [from_s, to_s) of a 16 kHz track, clamped to what is there.
std::span<const std::int16_t> seconds(const std::vector<std::int16_t>& track, double from_s, double to_s);

}  // namespace testing_support
