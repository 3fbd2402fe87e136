#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "transcript/energy_gate.hpp"

namespace {

using transcript::energy_gate::measure_speech_level;
using transcript::energy_gate::peak_level;

constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kWindow = kRate / 4;

// One 250 ms window per peak, each holding a single sample of that magnitude among zeros.
std::vector<std::int16_t> windows_peaking_at(const std::vector<std::int16_t>& peaks) {
    std::vector<std::int16_t> out(peaks.size() * kWindow, 0);
    for (std::size_t i = 0; i < peaks.size(); ++i) out[i * kWindow + kWindow / 2] = peaks[i];
    return out;
}

std::int16_t peak_for(float dbfs) { return static_cast<std::int16_t>(std::lround(32767.0 * std::pow(10.0, dbfs / 20.0))); }

TEST(SpeechLevel, TakesTheWindowNearestTheNinetiethPercentile) {
    // Shuffled on purpose: the levels are sorted before the percentile is taken.
    std::vector<std::int16_t> peaks;
    for (float db : {-24.f, -40.f, -20.f, -30.f, -35.f, -22.f, -28.f, -26.f}) peaks.push_back(peak_for(db));
    auto level = measure_speech_level(windows_peaking_at(peaks), kRate);
    ASSERT_TRUE(level);
    // Index round(7 × 0.9) = 6 of the sorted levels: the -22 dBFS window.
    EXPECT_EQ(*level, peak_level(std::vector<std::int16_t>{peak_for(-22.f)}));
    EXPECT_NEAR(*level, -22.0f, 0.01f);
}

TEST(SpeechLevel, NeedsEightWindowsAboveMinusFiftyDbfs) {
    const std::int16_t loud = peak_for(-20.f);
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        bool has_level;
    };
    std::vector<Case> cases{
        {"silence", std::vector<std::int16_t>(kRate * 8, 0), false},
        {"1.9 s of speech: 7 whole windows", std::vector<std::int16_t>(kRate * 19 / 10, loud), false},
        {"2 s of speech: 8 windows", std::vector<std::int16_t>(kRate * 2, loud), true},
        // 103 is just under -50 dBFS, 104 just over.
        {"eight windows at the threshold", windows_peaking_at(std::vector<std::int16_t>(8, 103)), false},
        {"eight windows just over it", windows_peaking_at(std::vector<std::int16_t>(8, 104)), true},
        {"a window of zeros does not count", windows_peaking_at({loud, loud, loud, loud, loud, loud, loud, 0}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(measure_speech_level(c.samples, kRate).has_value(), c.has_level) << c.name;
}

TEST(SpeechLevel, FullScaleNegativeSampleCountsAsItsMagnitude) {
    EXPECT_GT(peak_level(std::vector<std::int16_t>{std::numeric_limits<std::int16_t>::min()}), 0.0f);
    EXPECT_EQ(peak_level(std::vector<std::int16_t>{32767}), 0.0f);
    EXPECT_EQ(peak_level(std::vector<std::int16_t>{}), -120.0f);
}

TEST(SpeechLevel, WindowsFollowTheSampleRate) {
    // At 8 kHz a 250 ms window holds 2000 samples: 2 s still gives exactly 8 windows.
    std::vector<std::int16_t> samples(8000 * 2, peak_for(-10.f));
    EXPECT_TRUE(measure_speech_level(samples, 8000));
    samples.resize(8000 * 2 - 1);
    EXPECT_FALSE(measure_speech_level(samples, 8000));
}

}  // namespace
