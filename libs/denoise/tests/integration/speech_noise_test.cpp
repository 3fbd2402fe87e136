/*
 * Measures denoising on synthetic speech with added noise, and checks that a batch reports its
 * results in job order. The speech test makes a clean recording with espeak-ng and sox, mixes in
 * noise at a known level, denoises it and compares both versions with the clean samples. Those
 * comparisons go index by index, so they depend on the output having the same length and no
 * leftover delay.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "denoise/denoise.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

using testing_support::TempDir;

// Spoken English from espeak-ng, converted to 16 kHz mono 16-bit.
std::vector<std::int16_t> speech_16k(const TempDir& dir) {
    const auto raw = dir / "speech_raw.wav", pcm = dir / "speech.wav";
    const std::string cmd = "espeak-ng -w " + raw.string() +
                            " 'The quarterly numbers look better than we expected, so let us plan the next release.' && "
                            "sox " + raw.string() + " -r 16000 -c 1 -b 16 " + pcm.string();
    // An empty result makes the caller's length check fail when either program is missing.
    if (std::system(cmd.c_str()) != 0) return {};
    return wav::read_wav_i16(pcm)->samples;
}

// SNR of `out` against the clean signal after the best scale: the residual is what is not speech.
double snr_db(const std::vector<std::int16_t>& clean, const std::vector<std::int16_t>& out) {
    double cc = 0, co = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        cc += double(clean[i]) * clean[i];
        co += double(clean[i]) * out[i];
    }
    // The least-squares gain of the clean signal within the output. An output that is exactly half
    // as loud gets g = 0.5 and no residual, so a change of level alone does not count as noise.
    const double g = co / cc;
    double err = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const double d = out[i] - g * clean[i];
        err += d * d;
    }
    return 10 * std::log10(g * g * cc / err);
}

TEST(DenoiseSpeech, ImprovesSnrOfSpeechInWhiteNoise) {
    TempDir dir;
    const auto clean = speech_16k(dir);
    ASSERT_GT(clean.size(), 16000u);
    // The fixed seed gives the same noise on each run, which keeps the measured gain repeatable.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    double power = 0;
    for (auto s : clean) power += double(s) * s;
    // The noise variance is the mean speech power divided by 10^0.5, about 3.16. A mean power of
    // 1000000 gives a variance near 316000 and a sigma near 562.
    const double sigma = std::sqrt(power / clean.size() / std::pow(10.0, 5.0 / 10));  // 5 dB SNR
    std::vector<std::int16_t> noisy(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i)
        noisy[i] = static_cast<std::int16_t>(std::clamp(clean[i] + sigma * noise(rng), -32768.0, 32767.0));

    const auto in = dir / "noisy.wav", out = dir / "mic_dn.wav";
    ASSERT_TRUE(wav::write_wav_i16(in, noisy, 16000));
    auto r = denoise::denoise_wav(in, out);
    ASSERT_TRUE(r) << r.error().message();
    const auto dn = wav::read_wav_i16(out);
    ASSERT_EQ(dn->samples.size(), clean.size());
    const double before = snr_db(clean, noisy), after = snr_db(clean, dn->samples);
    std::printf("snr before %.2f dB, after %.2f dB\n", before, after);
    EXPECT_GT(after, before + 3.0);

    // The denoiser's delay is taken off: the output lines up with the input to the sample.
    auto corr = [&](int lag) {
        double c = 0;
        // Leaving out 2000 samples at both ends keeps i + lag inside the output for the lags
        // tried, which reach 160 either way.
        for (std::size_t i = 2000; i + 2000 < clean.size(); ++i) c += double(clean[i]) * dn->samples[i + lag];
        return c;
    };
    // 160 samples at 16000 Hz last 10 ms, as long as one denoiser hop of 480 at 48000 Hz, so a
    // delay wrong by a whole hop would show here, as would one wrong by a single sample.
    for (int lag : {-160, -80, -1, 1, 80, 160}) EXPECT_GT(corr(0), corr(lag)) << lag;
}

TEST(DenoiseSpeech, BatchRunsEveryJobAndReportsEachResult) {
    TempDir dir;
    std::vector<denoise::Job> jobs;
    for (int i = 0; i < 6; ++i) {
        auto in = dir / ("in" + std::to_string(i) + ".wav");
        // The lengths differ by one sample from job to job, so a result written to the wrong
        // output is noticed.
        ASSERT_TRUE(wav::write_wav_i16(in, std::vector<std::int16_t>(8000 + i, 100), 16000));
        jobs.push_back({in, dir / ("out" + std::to_string(i) + ".wav")});
    }
    // One failing job must not spoil the others, and its error must come back in its own place,
    // the last.
    jobs.push_back({dir / "missing.wav", dir / "out_missing.wav"});
    const auto results = denoise::denoise_files(jobs, 2);
    ASSERT_EQ(results.size(), jobs.size());
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(results[i]) << i;
        EXPECT_EQ(wav::read_wav_i16(jobs[i].output)->samples.size(), 8000u + i);
    }
    EXPECT_FALSE(results.back());
}

}  // namespace
