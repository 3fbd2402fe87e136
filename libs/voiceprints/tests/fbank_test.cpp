/*
 * Checks the filterbank against a slow, direct computation in double precision, and then checks
 * properties that need no reference: frame counts, zeros for steady input, independence from gain
 * and repeatable results. Test signals are whole numbers in the 16-bit range, made from fixed
 * seeds so that each run sees the same data.
 */
#include "voiceprints/fbank.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using voiceprints::fbank;
using voiceprints::FBANK_BINS;

// The features computed plainly in double precision: direct DFT, the mel edges written out.
std::vector<double> reference_fbank(const std::vector<float>& x) {
    if (x.size() < 400) return {};
    const std::size_t frames = 1 + (x.size() - 400) / 160;
    // The lower edge is mel(20), and delta is the distance from there to mel(8000) divided by 81,
    // so these literals fit 80 filters only.
    const double low = 31.748642, delta = 34.67024;
    auto mel = [](double f) { return 1127.0 * std::log(1.0 + f / 700.0); };
    std::vector<double> out(frames * FBANK_BINS);
    for (std::size_t t = 0; t < frames; ++t) {
        std::vector<double> f(400);
        double mean = 0;
        // The assignment happens first, so one expression both copies the sample and adds it to
        // the sum.
        for (std::size_t i = 0; i < 400; ++i) mean += f[i] = x[t * 160 + i];
        mean /= 400;
        for (auto& v : f) v -= mean;
        for (std::size_t i = 399; i > 0; --i) f[i] -= 0.97 * f[i - 1];
        f[0] -= 0.97 * f[0];
        for (std::size_t i = 0; i < 400; ++i) f[i] *= std::pow(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / 399.0), 0.85);
        std::vector<double> p(257);
        for (std::size_t k = 0; k < 257; ++k) {
            double re = 0, im = 0;
            for (std::size_t i = 0; i < 400; ++i) {
                // The angle repeats every 512 steps, so taking the remainder first keeps it small
                // and the sine and cosine accurate. Summing over 400 samples is enough, as the
                // zero padding adds nothing.
                const double a = -2 * std::numbers::pi * static_cast<double>(k * i % 512) / 512.0;
                re += f[i] * std::cos(a);
                im += f[i] * std::sin(a);
            }
            p[k] = re * re + im * im;
        }
        for (std::size_t b = 0; b < FBANK_BINS; ++b) {
            const double left = low + b * delta, centre = low + (b + 1) * delta, right = low + (b + 2) * delta;
            double e = 0;
            for (std::size_t k = 0; k < 257; ++k) {
                const double m = mel(31.25 * k);
                if (left < m && m < right) e += p[k] * (m <= centre ? (m - left) / (centre - left) : (right - m) / (right - centre));
            }
            // Uses the same floor as the code under test; a different one would show up in bands
            // with little energy.
            out[t * FBANK_BINS + b] = std::log(std::max(e, 1.1920929e-7));
        }
    }
    for (std::size_t b = 0; b < FBANK_BINS; ++b) {
        double mean = 0;
        for (std::size_t t = 0; t < frames; ++t) mean += out[t * FBANK_BINS + b];
        mean /= static_cast<double>(frames);
        for (std::size_t t = 0; t < frames; ++t) out[t * FBANK_BINS + b] -= mean;
    }
    return out;
}

// Rounded to whole numbers, as samples from 16-bit audio would be.
std::vector<float> white_noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-32768.0f, 32767.0f);
    std::vector<float> x(n);
    for (auto& v : x) v = std::round(d(gen));
    return x;
}

// A sweep from 100 Hz upwards over a noise floor 20 dB down: without one, bins far from the sweep hold
// only rounding noise, which no single-precision transform reproduces.
std::vector<float> chirp(std::size_t n) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> noise(-2048.0, 2048.0);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // The phase 100t + 3500t² gives a frequency of 100 + 7000t, so 8000 samples, half a
        // second, sweep up to 3600 Hz. With the noise the peak stays near 18000, within 16 bits.
        const double tone = 16000.0 * std::sin(2 * std::numbers::pi * (100.0 * t + 3500.0 * t * t));
        x[i] = static_cast<float>(std::round(tone + noise(gen)));
    }
    return x;
}

TEST(Fbank, MatchesDoublePrecisionReference) {
    for (const auto& [name, x] : {std::pair{"white noise", white_noise(4000, 7)}, std::pair{"chirp", chirp(8000)}}) {
        const auto got = fbank(x);
        const auto want = reference_fbank(x);
        // Both sizes are asserted first because the loop below indexes the two results together.
        ASSERT_EQ(got.values.size(), want.size()) << name;
        ASSERT_EQ(got.frames * FBANK_BINS, want.size()) << name;
        double worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(got.values[i] - want[i]));
        EXPECT_LE(worst, 1e-3) << name;
    }
}

TEST(Fbank, FrameCounts) {
    // Tests either side of each step: 399 samples are too few, 400 to 559 make one frame, and 560
    // = 400 + 160 makes the second.
    const std::vector<std::pair<std::size_t, std::size_t>> cases{
        {0, 0}, {1, 0}, {399, 0}, {400, 1}, {559, 1}, {560, 2}, {16000, 98}};
    for (const auto& [samples, frames] : cases) {
        const auto f = fbank(white_noise(samples, 3));
        EXPECT_EQ(f.frames, frames) << samples;
        EXPECT_EQ(f.values.size(), frames * FBANK_BINS) << samples;
    }
}

TEST(Fbank, OneFrameSilenceAndConstantGiveZeros) {
    // A single frame is its own column mean. Silence and a constant both become zero once the
    // frame mean is removed, so each frame sits at the same floor value.
    const std::vector<std::vector<float>> inputs{white_noise(400, 1), std::vector<float>(4000, 0.0f),
                                                 std::vector<float>(4000, 1000.0f)};
    for (const auto& x : inputs) {
        const auto f = fbank(x);
        ASSERT_FALSE(f.values.empty());
        // Exact equality is meant here: even a rounding residue in the column means would fail.
        for (float v : f.values) ASSERT_EQ(v, 0.0f);
    }
}

TEST(Fbank, GainLeavesFeaturesAboveTheFloorUnchanged) {
    // Noise keeps every bin well above the transform's rounding, so only the floor could differ.
    auto x = white_noise(8000, 2);
    // Brings the noise down to about 1638 at most, so the version ten times louder still lies
    // within 16 bits.
    for (auto& v : x) v = std::round(v / 20.0f);
    auto louder = x;
    // Whole numbers of this size stay exact in float when multiplied by 10, so the two inputs
    // differ by gain alone.
    for (auto& v : louder) v *= 10.0f;
    const auto a = fbank(x), b = fbank(louder);
    ASSERT_EQ(a.values.size(), b.values.size());
    for (std::size_t i = 0; i < a.values.size(); ++i) ASSERT_NEAR(a.values[i], b.values[i], 1e-3) << i;
}

TEST(Fbank, RepeatedCallsAreIdentical) {
    const auto x = white_noise(3000, 11);
    // Compares bit for bit, though each call builds its own filters, buffers and plan.
    EXPECT_EQ(fbank(x).values, fbank(x).values);
}

}  // namespace
