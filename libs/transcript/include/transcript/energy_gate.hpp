#pragma once
// Levels of the local user's speech in microphone audio, in dBFS of 16-bit samples.
#include <cstdint>
#include <optional>
#include <span>

namespace transcript::energy_gate {

// IEEE 754 total order of 32-bit floats: levels sort by it, so a stray NaN goes to one end instead of
// breaking the sort.
bool total_order_less(float a, float b);

// Peak level of a sample range: 20 × log10(peak / 32767) in 32-bit arithmetic (-32768 counts as 32768);
// -120 for an empty or all-zero range.
float peak_level(std::span<const std::int16_t> samples);

// The speech level of a calibration recording: the 90th percentile of the peak levels of its whole
// 250 ms windows that peak above -50 dBFS; none with fewer than 8 such windows (about 2 s of speech).
std::optional<float> measure_speech_level(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

}  // namespace transcript::energy_gate
