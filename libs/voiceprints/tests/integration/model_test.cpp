// The embedding network through the runtime, on networks the tests generate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testing/onnx/voiceprint_model.hpp"
#include "testing/temp_dir.hpp"
#include "voiceprints/clustering.hpp"
#include "voiceprints/fbank.hpp"
#include "voiceprints/model.hpp"

namespace {

namespace vpm = testing_support::onnx::voiceprint;
using voiceprints::encode_pcm;
using voiceprints::VoiceprintError;

// Points TAMSU_VOICEPRINT_DIR at a folder for the life of the object, then restores the earlier
// value or unsets the variable if there was none. An empty string is still set, not treated as
// unset.
class DirEnv {
public:
    explicit DirEnv(const std::string& value) {
        // The old value is copied before setenv, which may invalidate the pointer from getenv.
        if (const char* old = std::getenv("TAMSU_VOICEPRINT_DIR")) saved_ = old;
        ::setenv("TAMSU_VOICEPRINT_DIR", value.c_str(), 1);
    }
    ~DirEnv() {
        if (saved_) ::setenv("TAMSU_VOICEPRINT_DIR", saved_->c_str(), 1);
        else ::unsetenv("TAMSU_VOICEPRINT_DIR");
    }

private:
    std::optional<std::string> saved_;
};

// Writes a generated network as model.onnx in `dir` and opens it from there. The file name is
// fixed, so each spec in a test gets its own folder. A spec gives the input name, the number of
// output rows and their width.
onnxrt::Session model(const testing_support::TempDir& dir, const vpm::ModelSpec& spec = {}) {
    const auto r = vpm::write_model(dir / "model.onnx", spec);
    EXPECT_TRUE(r) << r.error();
    auto s = voiceprints::load_model_at(dir.path());
    EXPECT_TRUE(s) << s.error().message();
    return std::move(*s);
}

// A "speaker": a tone at its own pitch, switched on and off every 100 ms, over steady noise drawn
// from the seed.
std::vector<std::int16_t> speaker(double hz, std::size_t samples, unsigned seed) {
    // The generator is local and seeded, so the same arguments repeat the same clip, while another
    // seed changes only the noise.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> noise(-100.0, 100.0);
    std::vector<std::int16_t> pcm(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        // 1600 samples are 100 ms at 16 kHz: samples 0 to 1599 carry the tone, 1600 to 3199 only
        // noise, and so on.
        const double level = (i / 1600) % 2 == 0 ? 16000.0 : 0.0;
        const double tone = level * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0);
        // The peak is about 16000 + 100 = 16100, well inside the 16-bit range, so no clamping is
        // needed.
        pcm[i] = static_cast<std::int16_t>(std::lround(tone + noise(gen)));
    }
    return pcm;
}

// Euclidean length, summed in 32-bit floats, which is why the callers compare it with 1 under a
// small tolerance.
float norm(const std::vector<float>& v) {
    float s = 0;
    for (float x : v) s += x * x;
    return std::sqrt(s);
}

TEST(EncodePcm, OutputsAreNormalisedAndRowsAveraged) {
    testing_support::TempDir one, two;
    const auto pcm = speaker(500.0, 16000, 1);
    const auto a = encode_pcm(model(one), pcm);
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_EQ(a->size(), 256u);
    EXPECT_NEAR(norm(*a), 1.0f, 1e-5);

    // The two-row network gives one normalised vector of 256 as well (its mean is checked below).
    const auto b = encode_pcm(model(two, {"feats", 2, 256}), pcm);
    ASSERT_TRUE(b) << b.error().message();
    ASSERT_EQ(b->size(), 256u);
    EXPECT_NEAR(norm(*b), 1.0f, 1e-5);
    // Shows that the two-row spec really changes the output; equal vectors would mean the second
    // row played no part.
    EXPECT_NE(*a, *b);
}

TEST(EncodePcm, MeanOfTwoRowsMatchesItsParts) {
    // The embedding is the rows' mean, normalised: rebuilt here from the raw rows of the same run.
    testing_support::TempDir dir;
    ASSERT_TRUE(vpm::write_model(dir / "model.onnx", {"feats", 2, 256}));
    auto session = voiceprints::load_model_at(dir.path());
    ASSERT_TRUE(session);
    const auto pcm = speaker(900.0, 8000, 2);
    // The samples turn into floats without scaling, so the filter bank sees the 16-bit range; the
    // result must match what encode_pcm feeds the network.
    std::vector<float> samples(pcm.begin(), pcm.end());
    const auto f = voiceprints::fbank(samples);
    // The input only views `f.values`, so `f` has to stay alive until the run is over. The shape
    // is one clip of `frames` rows with 80 values each.
    const onnxrt::Input in{"feats", std::span<const float>(f.values), {1, static_cast<std::int64_t>(f.frames), 80}};
    const auto raw = session->run_first(std::span(&in, 1));
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->values.size(), 512u);
    std::vector<float> mean(256);
    // The 512 values are two rows of 256 end to end, so value i of the second row is at 256 + i.
    for (std::size_t i = 0; i < 256; ++i) mean[i] = (raw->values[i] + raw->values[256 + i]) / 2.0f;
    // Normalised after averaging; scaling the rows to length one first would weight them
    // differently whenever their lengths differ.
    const auto want = voiceprints::l2_normalize(mean);
    const auto got = encode_pcm(*session, pcm);
    ASSERT_TRUE(got);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR((*got)[i], want[i], 1e-6) << i;
}

TEST(EncodePcm, Failures) {
    testing_support::TempDir d256, d300, d0;
    // The sessions are named variables because the cases below keep pointers to them.
    const auto s256 = model(d256);
    const auto pcm = speaker(500.0, 4000, 3);
    struct Case {
        const onnxrt::Session* session;
        std::vector<std::int16_t> pcm;
        std::string message;
    };
    const auto s300 = model(d300, {"feats", 1, 300});
    const auto s0 = model(d0, {"feats", 0, 256});
    // 399 samples are one short of the 400 that form a frame. The last two cases have enough audio
    // and so reach the check on the output length: 300 is no multiple of 256, and 0 is refused
    // although it is one.
    const std::vector<Case> cases{
        {&s256, {}, "decode: encode_pcm: empty input"},
        {&s256, std::vector<std::int16_t>(399, 100), "decode: encode_pcm: too little audio to form a frame"},
        {&s300, pcm, "decode: unexpected output len 300 (expected multiple of 256)"},
        {&s0, pcm, "decode: unexpected output len 0 (expected multiple of 256)"},
    };
    for (const auto& c : cases) {
        const auto r = encode_pcm(*c.session, c.pcm);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(EncodePcm, OneFrameRunsOnZeroFeatures) {
    testing_support::TempDir dir;
    // 400 samples are exactly one frame, the shortest input that gets as far as the network.
    const auto r = encode_pcm(model(dir), std::vector<std::int16_t>(400, 1234));
    ASSERT_TRUE(r) << r.error().message();
    // All-zero features give a zero spread and so a zero output, which stays zero.
    EXPECT_EQ(*r, std::vector<float>(256, 0.0f));
}

TEST(EncodePcm, FirstInputIsFedUnderItsOwnName) {
    testing_support::TempDir dir;
    // The network's input is called "x" here instead of "feats", so encode_pcm has to take the
    // name from the session; the runtime rejects an input name the network does not have.
    const auto r = encode_pcm(model(dir, {"x", 1, 256}), speaker(700.0, 8000, 4));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_NEAR(norm(*r), 1.0f, 1e-5);
}

TEST(LoadModel, FolderFromTheEnvironment) {
    testing_support::TempDir empty, full;
    ASSERT_TRUE(vpm::write_model(full / "model.onnx"));
    {
        // Each block has its own DirEnv, which restores the variable before the next block starts.
        // The folder must be read anew on each call, since a remembered one would fail the later
        // blocks.
        DirEnv env(empty.path().string());
        EXPECT_EQ(voiceprints::model_dir(), empty.path());
        const auto r = voiceprints::load_model();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, VoiceprintError::Kind::ModelMissing);
        EXPECT_EQ(r.error().message(), "voiceprint model missing: " + (empty / "model.onnx").string() + " missing");
    }
    {
        // A directory named model.onnx is no model.
        std::filesystem::create_directory(empty / "model.onnx");
        DirEnv env(empty.path().string());
        EXPECT_EQ(voiceprints::load_model().error().kind, VoiceprintError::Kind::ModelMissing);
    }
    {
        DirEnv env(full.path().string());
        EXPECT_TRUE(voiceprints::load_model());
    }
    {
        DirEnv env("");
        EXPECT_EQ(voiceprints::model_dir(), std::filesystem::path());
    }
    {
        // Not a model at all: the runtime's message as an Ort error.
        const auto bad = empty.write("bad/model.onnx", "not a model");
        const auto r = voiceprints::load_model_at(bad.parent_path());
        ASSERT_FALSE(r);
        // The file exists, so the failure comes from opening it and is told apart from
        // ModelMissing.
        EXPECT_EQ(r.error().kind, VoiceprintError::Kind::Ort);
    }
}

TEST(EstimateClusters, CountsToneSpeakers) {
    testing_support::TempDir dir;
    const auto session = model(dir);
    const std::vector<double> pitches{300.0, 1200.0, 2600.0, 5000.0};
    for (std::size_t speakers : {2u, 3u, 4u}) {
        std::vector<voiceprints::Embedding> embeddings;
        // Six clips per speaker, interleaved by pitch: with three speakers, clips 0, 3, 6 and so
        // on share 300 Hz. Each clip has its own seed, so clips of one speaker are similar but not
        // identical. 19200 samples are 1.2 s, six tone bursts and six gaps.
        for (unsigned i = 0; i < 6 * speakers; ++i) {
            const auto e = encode_pcm(session, speaker(pitches[i % speakers], 19200, i + 10));
            ASSERT_TRUE(e) << e.error().message();
            embeddings.push_back(*e);
        }
        EXPECT_EQ(voiceprints::estimate_clusters(embeddings), speakers);
        const auto labels = voiceprints::kmeans(embeddings, speakers);
        // Cluster numbers are arbitrary, so each clip is compared with the first clip of its pitch
        // rather than with a fixed label: with three speakers, clip 7 must share the label of clip
        // 1.
        for (std::size_t i = speakers; i < labels.size(); ++i) EXPECT_EQ(labels[i], labels[i % speakers]) << i;
    }
}

}  // namespace
