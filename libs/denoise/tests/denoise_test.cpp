#include <gtest/gtest.h>

#include <cstdlib>

#include "denoise/denoise.hpp"
#include "pcm.hpp"
#include "speech_denoiser.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/wav_io.hpp"

namespace {

using testing_support::TempDir;

TEST(Denoise, ErrorTexts) {
    TempDir dir;
    auto empty = dir / "empty.wav";
    ASSERT_TRUE(transcript::wav_io::write_wav_i16(empty, {}, 16000));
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
    auto out = dir.write("out.wav", "keep");
    for (const char* args : {"-e floating-point -b 32", "-e signed-integer -b 24"}) {
        auto in = dir / "in.wav";
        const std::string cmd = "sox -n -r 16000 -c 1 " + std::string(args) + " " + in.string() + " synth 0.1 sine 440";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        auto e = denoise::denoise_wav(in, out);
        ASSERT_FALSE(e) << args;
        EXPECT_EQ(e.error().kind, denoise::Error::Kind::Wav) << args;
        EXPECT_TRUE(e.error().message().starts_with("WAV: ")) << e.error().message();
        EXPECT_EQ(e.error().message().find(in.string()), std::string::npos) << e.error().message();
        EXPECT_EQ(testing_support::read_file(out), "keep");
    }
}

TEST(Denoise, WritingScalesBy32767AndClamps) {
    EXPECT_EQ(denoise::to_pcm16(1.5f), 32767);
    EXPECT_EQ(denoise::to_pcm16(-1.0f), -32767);
    EXPECT_EQ(denoise::to_pcm16(-2.0f), -32767);
    EXPECT_EQ(denoise::to_pcm16(0.5f), 16383);  // truncated toward zero
    EXPECT_EQ(denoise::to_pcm16(-0.5f), -16383);
    EXPECT_FLOAT_EQ(denoise::from_pcm16(-32768), -1.0f);
}

TEST(Denoise, DenoiserLatencyIsTwoHops) {
    auto dn = denoise::SpeechDenoiser::create();
    ASSERT_TRUE(dn);
    EXPECT_EQ(dn->rate(), 48000);
    EXPECT_EQ(dn->hop(), 480);
    EXPECT_EQ(dn->latency(), 960);
}

TEST(Denoise, KeepsRateAndExactCountEvenForTinyInputs) {
    TempDir dir;
    for (std::uint32_t rate : {16000u, 48000u, 44100u, 8000u}) {
        for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{479}, std::size_t{16001}}) {
            std::vector<std::int16_t> s(n);
            for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>((i * 7919) % 2000 - 1000);
            auto in = dir / "in.wav", out = dir / "out.wav";
            ASSERT_TRUE(transcript::wav_io::write_wav_i16(in, s, rate));
            auto r = denoise::denoise_wav(in, out);
            ASSERT_TRUE(r) << r.error().message();
            auto back = transcript::wav_io::read_wav_i16(out);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->sample_rate, rate);
            EXPECT_EQ(back->samples.size(), n) << rate;
        }
    }
}

}  // namespace
