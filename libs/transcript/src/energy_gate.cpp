/*
 * Measures how loud a recording's speech is from sample peaks. The samples are cut into 250 ms
 * windows, the peaks of those above -50 dB are sorted, and a high percentile is returned, or
 * nothing when too few windows qualify. The peak level and the float ordering also serve the
 * session gate.
 */
#include "transcript/energy_gate.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace transcript::energy_gate {
namespace {

constexpr float kEmptyLevel = -120.0f;
constexpr std::uint64_t kWindowMs = 250;
constexpr float kSpeechAboveDbfs = -50.0f;
constexpr std::size_t kMinWindows = 8;

std::uint32_t peak_magnitude(std::span<const std::int16_t> samples) {
    // Min and max separately, so the loop vectorises; -32768 counts as 32768.
    std::int32_t lo = 0;
    std::int32_t hi = 0;
    for (std::int16_t s : samples) {
        lo = std::min<std::int32_t>(lo, s);
        hi = std::max<std::int32_t>(hi, s);
    }
    return static_cast<std::uint32_t>(std::max(hi, -lo));
}

float level_of_peak(std::uint32_t peak) {
    if (peak == 0) return kEmptyLevel;
    return 20.0f * std::log10(static_cast<float>(peak) / 32767.0f);
}

}  // namespace

// Unlike a plain less-than, this order stays consistent when a NaN is present, which sorting
// requires. It also puts -0 before +0.
bool total_order_less(float a, float b) {
    // Negative values have their magnitude bits flipped, so the bit patterns compare as signed integers.
    auto key = [](float v) {
        auto bits = std::bit_cast<std::int32_t>(v);
        return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    };
    return key(a) < key(b);
}

float peak_level(std::span<const std::int16_t> samples) { return level_of_peak(peak_magnitude(samples)); }

std::optional<float> measure_speech_level(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
    const std::uint64_t rate = std::max<std::uint32_t>(sample_rate, 1);
    const auto duration_ms = static_cast<std::uint32_t>(samples.size() * 1000ull / rate);
    std::vector<float> kept;
    // A last stretch shorter than 250 ms is left out.
    for (std::uint64_t t = 0; t + kWindowMs <= duration_ms; t += kWindowMs) {
        const std::size_t begin = std::min<std::size_t>(t * rate / 1000, samples.size());
        const std::size_t end = std::min<std::size_t>((t + kWindowMs) * rate / 1000, samples.size());
        const std::uint32_t peak = peak_magnitude(samples.subspan(begin, end - begin));
        const float level = level_of_peak(peak);
        if (peak != 0 && level > kSpeechAboveDbfs) kept.push_back(level);
    }
    if (kept.size() < kMinWindows) return std::nullopt;
    std::sort(kept.begin(), kept.end(), total_order_less);
    // round() goes half away from zero, as the percentile rule asks.
    const auto index = static_cast<std::size_t>(std::round(static_cast<float>(kept.size() - 1) * 0.9f));
    return kept[index];
}

}  // namespace transcript::energy_gate
