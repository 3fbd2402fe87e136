/*
 * Checks the denoising calls on WAV files in a temporary folder, and the sample conversion and the
 * denoiser's delay directly. Refused inputs are judged by their error and, in several tests, by
 * what stands at the output path afterwards. Successful runs are read back to compare the rate or
 * the sample count. One helper builds a WAV by hand so that a test can declare whatever rate it
 * wants. The format test runs the sox program, which must be installed.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "denoise/denoise.hpp"
#include "pcm.hpp"
#include "speech_denoiser.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

using testing_support::TempDir;

TEST(Denoise, ErrorTexts) {
    TempDir dir;
    auto empty = dir / "empty.wav";
    ASSERT_TRUE(wav::write_wav_i16(empty, {}, 16000));
    auto out = dir / "out.wav";

    auto e = denoise::denoise_wav(empty, out);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "denoise: empty input");

    auto missing = dir / "missing.wav";
    e = denoise::denoise_wav(missing, out);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, denoise::Error::Kind::Wav);
    EXPECT_EQ(e.error().message(), "WAV: No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(Denoise, FloatAndWideInputsFailAsWavAndLeaveTheOutputAlone) {
    TempDir dir;
    // Known content at the output path shows whether a refused input truncated or replaced the
    // file.
    auto out = dir.write("out.wav", "keep");
    for (const char* args : {"-e floating-point -b 32", "-e signed-integer -b 24"}) {
        auto in = dir / "in.wav";
        const std::string cmd = "sox -n -r 16000 -c 1 " + std::string(args) + " " + in.string() + " synth 0.1 sine 440";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        auto e = denoise::denoise_wav(in, out);
        ASSERT_FALSE(e) << args;
        EXPECT_EQ(e.error().kind, denoise::Error::Kind::Wav) << args;
        EXPECT_TRUE(e.error().message().starts_with("WAV: ")) << e.error().message();
        // The caller's path must stay out of the message.
        EXPECT_EQ(e.error().message().find(in.string()), std::string::npos) << e.error().message();
        EXPECT_EQ(testing_support::read_file(out), "keep");
    }
}

TEST(Denoise, WritingScalesBy32767AndClamps) {
    EXPECT_EQ(denoise::to_pcm16(1.5f), 32767);
    EXPECT_EQ(denoise::to_pcm16(-1.0f), -32767);
    EXPECT_EQ(denoise::to_pcm16(-2.0f), -32767);
    // 0.5 * 32767 is 16383.5, so rounding to nearest would give 16384 and fail here.
    EXPECT_EQ(denoise::to_pcm16(0.5f), 16383);  // truncated toward zero
    EXPECT_EQ(denoise::to_pcm16(-0.5f), -16383);
    // Reading divides by 32768 while writing multiplies by 32767, so the lowest sample value does
    // not survive a round trip: it comes back as -32767.
    EXPECT_FLOAT_EQ(denoise::from_pcm16(-32768), -1.0f);
}

TEST(Denoise, DenoiserLatencyIsTwoHops) {
    auto dn = denoise::SpeechDenoiser::create();
    ASSERT_TRUE(dn);
    EXPECT_EQ(dn->rate(), 48000);
    EXPECT_EQ(dn->hop(), 480);
    // With a hop of 480 the FFT size is 960, and 960 - 480 + 480 gives 960.
    EXPECT_EQ(dn->latency(), 960);
}

TEST(Denoise, KeepsRateAndExactCountEvenForTinyInputs) {
    TempDir dir;
    for (std::uint32_t rate : {16000u, 48000u, 44100u, 8000u}) {
        // 1, 7 and 479 samples are less than one hop at 48000 Hz, and 16001 leaves a partial last
        // frame at each of these rates, so padding and delay removal must not change the count.
        for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{479}, std::size_t{16001}}) {
            std::vector<std::int16_t> s(n);
            // A repeatable, noise-like signal between -1000 and 999. The subtraction is unsigned
            // and wraps for small remainders, and the cast brings back the negative value: i = 0
            // gives -1000, i = 1 gives 919.
            for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>((i * 7919) % 2000 - 1000);
            auto in = dir / "in.wav", out = dir / "out.wav";
            ASSERT_TRUE(wav::write_wav_i16(in, s, rate));
            auto r = denoise::denoise_wav(in, out);
            ASSERT_TRUE(r) << r.error().message();
            auto back = wav::read_wav_i16(out);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->sample_rate, rate);
            EXPECT_EQ(back->samples.size(), n) << rate;
        }
    }
}

}  // namespace

namespace {

// A 16-bit mono header declaring `rate` over `samples` samples of a quiet ramp.
std::string wav_with_rate(std::uint32_t rate, std::size_t samples) {
    // Emits the lowest byte first, as WAV requires: le(1000, 4) yields the bytes E8 03 00 00.
    auto le = [](std::uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
        return s;
    };
    const auto data = static_cast<std::uint32_t>(2 * samples);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk's header make 36, plus the samples. The byte rate is rate * 2 because a
    // mono frame takes 2 bytes.
    std::string w = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) + le(rate * 2, 4) +
                    le(2, 2) + le(16, 2) + "data" + le(data, 4);
    for (std::size_t i = 0; i < samples; ++i) w += le(static_cast<std::uint32_t>(i % 64), 2);
    return w;
}

TEST(Denoise, RefusesADeclaredRateBelow1000HzBeforeConvertingAnything) {
    TempDir dir;
    const auto out = dir / "out.wav";
    // 100 KB declared at 1 Hz: converted, it would become 2.4 billion samples.
    for (std::uint32_t rate : {1u, 999u}) {
        const auto in = dir.write("tiny.wav", wav_with_rate(rate, 50000));
        auto e = denoise::denoise_wav(in, out);
        ASSERT_FALSE(e) << rate;
        EXPECT_EQ(e.error().message(), "denoise: sample rate " + std::to_string(rate) + " Hz is below the 1000 Hz minimum");
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // 1000 Hz itself is accepted, so 999 and 1000 pin both sides of the limit.
    const auto in = dir.write("ok.wav", wav_with_rate(1000, 1000));
    auto ok = denoise::denoise_wav(in, out);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(wav::read_wav_i16(out)->samples.size(), 1000u);
}

TEST(Denoise, RefusesAFifoInsteadOfWaitingForAWriter) {
    TempDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // regression would show as a hang and not as a failed check.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    auto e = denoise::denoise_wav(dir / "pipe.wav", dir / "out.wav");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "WAV: not a regular file");
}

// A stop already raised ends the work before the first block: nothing is written, and the caller
// can tell it from a failure.
TEST(Denoise, AStopEndsItWithNothingWritten) {
    TempDir dir;
    const auto in = dir / "in.wav";
    ASSERT_TRUE(wav::write_wav_i16(in, std::vector<std::int16_t>(48000, 1000), 16000));
    const int out_dir = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(out_dir, 0);
    const syncsafe::File folder(out_dir);
    // The raised case must run first: it expects no output file, and the second pass creates one
    // at the same path.
    for (const bool raised : {true, false}) {
        const std::atomic<bool> stop{raised};
        auto r = denoise::denoise_wav_at(syncsafe::File(::open(in.c_str(), O_RDONLY | O_CLOEXEC)), in, folder.fd(), "out.wav",
                                         dir / "out.wav", &stop);
        EXPECT_EQ(r.has_value(), !raised) << raised;
        EXPECT_EQ(std::filesystem::exists(dir / "out.wav"), !raised) << raised;
        if (raised && !r) {
            EXPECT_EQ(r.error().kind, denoise::Error::Kind::Stopped);
            EXPECT_EQ(r.error().message(), "denoise: stopped");
        }
    }
}

}  // namespace
