// WAV windows from chunk files, and the diarization pipeline over generated models.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "testing/onnx/voxseg_models.hpp"
#include "testing/temp_dir.hpp"
#include "voiceprints/audio_input.hpp"
#include "voxseg/pipeline/pipeline.hpp"
#include "wav/header.hpp"
#include "wav/wav_io.hpp"

namespace {

using voiceprints::read_wav;
using Pcm = std::vector<std::int16_t>;
namespace gen = testing_support::onnx::voxseg;

// The header is given data.size() as its data length, so the two parts agree. The data is appended
// as raw bytes, so the caller must lay it out to fit `channels` and `bits`.
std::string wav_bytes(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const std::string& data) {
    const auto h = wav::canonical_header({wav::SampleFormat::Int, channels, rate, bits}, static_cast<std::uint32_t>(data.size()));
    return std::string(h.begin(), h.end()) + data;
}

// Copies the samples in the host's byte order, two bytes each; WAV data is little-endian, so the
// expected values hold on little-endian hosts.
std::string pcm16(const Pcm& v) {
    std::string s(v.size() * 2, '\0');
    std::memcpy(s.data(), v.data(), s.size());
    return s;
}

// Changes one environment variable for the life of the object, then puts the earlier state back. A
// null value unsets the variable, while "" leaves it set but empty. The environment belongs to the
// whole process, so the object must live across the call that reads it.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        // Copied into a string before the change, because setenv or unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object; string literals do.
    const char* name_;
    // Empty means the variable was not set before, which the destructor restores by unsetting it
    // rather than by setting "".
    std::optional<std::string> saved_;
};

TEST(ReadWav, WindowsOfAMonoFile) {
    testing_support::TempDir dir;
    Pcm ramp(16000);  // one second, sample i = i - 8000
    // The index becomes an int first, since subtracting 8000 from an unsigned index would wrap.
    // The values run from -8000 to 7999, all different, so a window off by a single sample fails
    // the comparison.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(static_cast<int>(i) - 8000);
    const auto path = dir / "mic.wav";
    ASSERT_TRUE(wav::write_wav_i16(path, ramp, 16000));
    struct Case {
        std::uint32_t start, end, max;
        std::size_t first, count;
    };
    // Times are in ms and positions in samples, 16 to the ms: 100 ms is sample 1600 and 50 ms is
    // 800 samples. In the third case 900 ms is sample 14400, which leaves 1600 of the 16000.
    const std::vector<Case> cases{
        {100, 200, 50, 1600, 800},     // max_ms bounds the window
        {100, 150, 8000, 1600, 800},   // end_ms bounds it
        {900, 1500, 600, 14400, 1600}, // past the end of the data: up to the end
        {1000, 2000, 1000, 0, 0},      // starting at the end
        {5000, 6000, 1000, 0, 0},      // starting past the end
        {300, 300, 100, 0, 0},         // end = start
        {300, 200, 100, 0, 0},         // end before start
        {300, 400, 0, 0, 0},           // max_ms 0
    };
    for (const auto& c : cases) {
        const auto got = read_wav(path, c.start, c.end, c.max);
        ASSERT_TRUE(got) << got.error().message();
        const Pcm want(ramp.begin() + static_cast<std::ptrdiff_t>(c.first),
                       ramp.begin() + static_cast<std::ptrdiff_t>(c.first + c.count));
        EXPECT_EQ(*got, want) << c.start << " " << c.end << " " << c.max;
    }
}

TEST(ReadWav, ChannelsAveragedTowardZeroAndEightBit) {
    testing_support::TempDir dir;
    // Three stereo frames: (1000 - 999) / 2 gives 0, (1001 + 1000) / 2 gives 1000, and (-3 + 0) /
    // 2 gives -1, where rounding down would give -2.
    const auto stereo = dir.write("s.wav", wav_bytes(2, 16000, 16, pcm16({1000, -999, 1001, 1000, -3, 0})));
    EXPECT_EQ(*read_wav(stereo, 0, 1, 1), (Pcm{0, 1000, -1}));
    // Eight-bit WAV samples are unsigned around 128, so 0x80, 0xff and 0x00 become 0, 127 and
    // -128, not scaled up to 16 bits. The explicit length 3 keeps the final zero byte, which would
    // otherwise end the string.
    const auto eight = dir.write("e.wav", wav_bytes(1, 16000, 8, std::string("\x80\xff\x00", 3)));
    EXPECT_EQ(*read_wav(eight, 0, 1, 1), (Pcm{0, 127, -128}));
    // Float samples cannot be read as 16-bit values: an empty window, not an error.
    std::string f(8, '\0');
    const auto flt = dir.write("f.wav", [&] {
        auto b = wav_bytes(1, 16000, 32, f);
        // wav_bytes declares integer samples whatever the width, so the low byte of the tag is
        // overwritten in the finished file.
        b[20] = 3;  // format tag: float
        return b;
    }());
    const auto r = read_wav(flt, 0, 1, 1);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->empty());
}

TEST(ReadWav, Failures) {
    testing_support::TempDir dir;
    const auto cd = dir.write("cd.wav", wav_bytes(1, 44100, 16, pcm16({1, 2})));
    EXPECT_EQ(read_wav(cd, 0, 10, 10).error().message(), "decode: " + cd.string() + ": sample rate 44100 != 16000");
    const auto missing = read_wav(dir / "none.wav", 0, 10, 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, voiceprints::VoiceprintError::Kind::Wav);
    const auto junk = read_wav(dir.write("junk.wav", "not a wav file at all"), 0, 10, 10);
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().kind, voiceprints::VoiceprintError::Kind::Wav);
}

// Puts the generated networks and the PLDA files into one folder, which therefore serves both as
// VOXSEG_MODELS_DIR and as `plda_dir`. The checks are EXPECT because a fatal ASSERT cannot return
// from a constructor.
struct ModelDir {
    testing_support::TempDir dir;
    ModelDir() {
        auto m = gen::write_models(dir.path(), {});
        EXPECT_TRUE(m) << m.error();
        auto p = gen::write_plda_files(dir.path());
        EXPECT_TRUE(p) << p.error();
    }
};

TEST(DiarizeWithPipeline, GivesThePipelinesTurns) {
    ModelDir models;
    const auto samples = gen::tone_turns(12.0, 3.0);
    EnvVar env("VOXSEG_MODELS_DIR", models.dir.path().c_str());
    const auto turns = voiceprints::diarize_with_pipeline(samples);
    ASSERT_TRUE(turns) << turns.error();

    // The reference pipeline is built by hand from the same folder, so the turns can be compared
    // with those of an independent run.
    voxseg::PipelineConfig config{models.dir / "segmentation-3.0.onnx", models.dir / "wespeaker-voxceleb-resnet34.onnx",
                                  models.dir.path(), std::nullopt, voxseg::ExecutionProvider::Cpu};
    auto pipeline = voxseg::pipeline::Pipeline::create(config);
    ASSERT_TRUE(pipeline) << pipeline.error().message();
    voxseg::RunOptions options;
    // Only `fb` leaves its default (0.8); the comparison below covers every field of the options,
    // so a change to another one fails too.
    options.fb = 3.0;
    EXPECT_EQ(voiceprints::pipeline_run_options(), options);
    const auto run = pipeline->run(samples, "session", options);
    ASSERT_TRUE(run) << run.error().message();
    // Compared exactly, so the wrapper has to use the same options and the same two timing values
    // as this call.
    EXPECT_EQ(*turns, voxseg::segment::to_segments(run->activations, 0.016875, 0.0619375));
    ASSERT_FALSE(turns->empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(turns->front().speaker.rfind("SPEAKER_", 0), 0u);
}

TEST(DiarizeWithPipeline, Failures) {
    const std::vector<float> samples(16000, 0.0f);
    // The cast gives both list elements one type, without which the loop's list could not be
    // deduced. Unset and empty must give the same message.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        EnvVar env("VOXSEG_MODELS_DIR", value);
        EXPECT_EQ(voiceprints::diarize_with_pipeline(samples).error(), "VOXSEG_MODELS_DIR unset (no diarization models)");
    }
    testing_support::TempDir empty;
    // A folder that exists but holds no files gets past the variable check and fails on the
    // segmentation model.
    EnvVar env("VOXSEG_MODELS_DIR", empty.path().c_str());
    const auto r = voiceprints::diarize_with_pipeline(samples);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "voxseg build: File at `" + (empty / "segmentation-3.0.onnx").string() + "` does not exist");
}

}  // namespace
