/*
 * Checks the path from device audio, interleaved floats at the device's rate, to 16 kHz mono
 * frames of 320 16-bit samples. Small hand-made inputs pin down sample conversion, channel
 * averaging and the padding done by flush, where exact values can be compared. Real rate
 * conversion is judged by signal instead: tones are generated, pushed in packets, flushed, and
 * their length and level measured. A flush ends a stream, and the same resampler is then used for
 * the next one.
 */
#include "audio_engine/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using audio_engine::Frame;
using audio_engine::FrameResampler;
using audio_engine::to_engine_sample;

namespace {

std::vector<std::int16_t> collect(std::span<const Frame> frames) {
    std::vector<std::int16_t> out;
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    return out;
}

// An interleaved sine of the same amplitude on every channel.
std::vector<float> tone(std::uint32_t rate, std::uint16_t channels, double hz, double seconds, double amplitude) {
    // The product is truncated, so a duration that is not exact in binary can come out one sample
    // group short.
    const auto n = static_cast<std::size_t>(rate * seconds);
    std::vector<float> out(n * channels);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
    return out;
}

// Feeds the signal in 10 ms device packets, then flushes.
std::vector<std::int16_t> resample_all(FrameResampler& r, const std::vector<float>& interleaved) {
    std::vector<std::int16_t> out;
    // Whole channel groups per packet: 48 kHz stereo gives 480 * 2 = 960 floats, 44.1 kHz mono
    // 441. The rate must be at least 100, or the packet size is 0 and the loop does not advance.
    const std::size_t packet = (r.input_rate() / 100) * r.channels();
    for (std::size_t i = 0; i < interleaved.size(); i += packet) {
        const std::size_t n = std::min(packet, interleaved.size() - i);
        // The frames are copied out before the next push, so nothing here depends on how long the
        // returned ones stay valid.
        auto got = collect(r.push({interleaved.data() + i, n}));
        out.insert(out.end(), got.begin(), got.end());
    }
    auto tail = collect(r.flush());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// RMS level in dB relative to a full-scale-amplitude sine, over the middle of the signal.
double level_db(const std::vector<std::int16_t>& s, double amplitude) {
    // Leaves out the ends, where the filter settles and flush pads with zeros, as both would lower
    // the measured level.
    const std::size_t skip = 1600;  // 0.1 s at either end
    double sum = 0;
    for (std::size_t i = skip; i + skip < s.size(); ++i) sum += static_cast<double>(s[i]) * s[i];
    // The signal must be longer than 3200 samples, because the unsigned subtraction would
    // otherwise reach zero or wrap.
    const double rms = std::sqrt(sum / static_cast<double>(s.size() - 2 * skip));
    return 20 * std::log10(rms / (amplitude * 32767.0 / std::numbers::sqrt2));
}

}  // namespace

TEST(EngineSample, ClampsScalesAndTruncates) {
    // The scale is 32767 on both sides, so -1.0 gives -32767 and not -32768. Fractions are cut
    // towards zero: 0.5 * 32767 = 16383.5 becomes 16383, and the negative twin -16383. NaN becomes
    // silence.
    const std::pair<float, std::int16_t> cases[] = {
        {0.0f, 0},      {1.0f, 32767},   {-1.0f, -32767}, {1.5f, 32767},
        {-2.0f, -32767}, {0.5f, 16383},  {-0.5f, -16383}, {std::numeric_limits<float>::quiet_NaN(), 0},
        {1e-6f, 0},     {-1e-6f, 0},
    };
    for (auto [x, want] : cases) EXPECT_EQ(to_engine_sample(x), want) << x;
}

TEST(FrameResampler, SixteenKilohertzMonoPassesStraightThrough) {
    FrameResampler r(16000, 1);
    EXPECT_TRUE(r.pass_through());
    std::vector<float> in(320);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) / 320.0f - 0.5f;
    // Repeated rounds show that a push of exactly one frame leaves nothing behind to shift the
    // next.
    for (int round = 0; round < 3; ++round) {
        auto frames = r.push(in);
        ASSERT_EQ(frames.size(), 1u);
        for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(frames[0][i], to_engine_sample(in[i]));
    }
}

TEST(FrameResampler, ChannelsAreAveragedIncludingATrailingPartialGroup) {
    // Left +1 and right -1 average to 0, so 640 floats make one silent frame of 320 samples.
    FrameResampler opposite(16000, 2);
    std::vector<float> lr(640);
    for (std::size_t i = 0; i < lr.size(); ++i) lr[i] = i % 2 ? -1.0f : 1.0f;
    auto frames = opposite.push(lr);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Frame{});

    FrameResampler odd(16000, 2);
    // Two full pairs and a lone 0.9. The lone sample is divided by the one value present, giving
    // 0.9 rather than 0.45, and it appears only at the flush.
    const float five[] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
    EXPECT_TRUE(odd.push(five).empty());
    auto tail = odd.flush();
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_EQ(tail[0][0], to_engine_sample((0.1f + 0.3f) / 2));
    EXPECT_EQ(tail[0][1], to_engine_sample((0.5f + 0.7f) / 2));
    EXPECT_EQ(tail[0][2], to_engine_sample(0.9f));
    EXPECT_EQ(tail[0][3], 0);
}

TEST(FrameResampler, FlushPadsTheLastFrameWithZerosOnce) {
    FrameResampler r(16000, 1);
    // 420 samples are one full frame plus 100, so the flush returns those 100 followed by 220
    // zeros. A second flush has nothing left to pad.
    std::vector<float> in(420, 0.25f);
    ASSERT_EQ(r.push(in).size(), 1u);
    auto tail = collect(r.flush());
    ASSERT_EQ(tail.size(), 320u);
    for (std::size_t i = 0; i < 320; ++i) EXPECT_EQ(tail[i], i < 100 ? to_engine_sample(0.25f) : 0) << i;
    EXPECT_TRUE(r.flush().empty());
}

TEST(FrameResampler, ConvertsOnlyWholeInputBlocks) {
    FrameResampler r(48000, 2);
    EXPECT_FALSE(r.pass_through());
    // At most 1023 sample groups, one short of 1024. At a ratio of 3:1 they would be about 341
    // output samples, more than a frame, so an empty result shows the input is being held back.
    const auto in = tone(48000, 2, 440, 1023.0 / 48000, 0.5);
    EXPECT_TRUE(r.push(in).empty());
}

TEST(FrameResampler, ZeroRateAndChannelsAreTakenAsOne) {
    // The getters report the substituted 1, not the 0 that was passed in.
    FrameResampler r(0, 0);
    EXPECT_EQ(r.input_rate(), 1u);
    EXPECT_EQ(r.channels(), 1);
}

// A 1 kHz tone keeps its level, a 10 kHz tone (above the output's Nyquist) is filtered out, and the
// output has the ideal length to within one frame, on the first stream and after a flush.
TEST(FrameResampler, ConvertsCommonDeviceFormatsFaithfully) {
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
    };
    constexpr double kSeconds = 2.0;
    constexpr double kAmplitude = 0.5;
    for (const Case c : {Case{48000, 2}, Case{44100, 1}, Case{44100, 2}, Case{8000, 1}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz x" << c.channels);
        FrameResampler r(c.rate, c.channels);
        // The second round reuses the resampler after the flush in resample_all, so state left
        // from the first stream would show up in length or level.
        for (int stream = 0; stream < 2; ++stream) {
            const auto pass = resample_all(r, tone(c.rate, c.channels, 1000, kSeconds, kAmplitude));
            EXPECT_LE(std::abs(static_cast<double>(pass.size()) - kSeconds * 16000), 320.0);
            EXPECT_NEAR(level_db(pass, kAmplitude), 0.0, 0.5);
        }
        // A 10 kHz tone needs an input rate above 20 kHz to exist at all, which leaves out the 8
        // kHz device.
        if (c.rate > 20000) {
            const auto stop = resample_all(r, tone(c.rate, c.channels, 10000, kSeconds, kAmplitude));
            // -40 dB is one hundredth of the input's amplitude.
            EXPECT_LE(level_db(stop, kAmplitude), -40.0);
        }
    }
}
