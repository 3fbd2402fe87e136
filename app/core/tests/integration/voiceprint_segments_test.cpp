// Segment references, per-segment embeddings over generated chunk audio and a generated network, and
// the choice of sample stretches.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "app_core/commands/voiceprints/segments.hpp"
#include "testing/onnx/voiceprint_model.hpp"
#include "testing/temp_dir.hpp"
#include "voiceprints/clustering.hpp"
#include "voiceprints/model.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace vp = app_core::commands::voiceprints;
using records::TrackKind;

records::Segment seg(std::uint32_t start, std::uint32_t end) {
    records::Segment s;
    s.start_ms = start;
    s.end_ms = end;
    return s;
}

records::TrackTranscript track(TrackKind kind, std::vector<records::Segment> segments) {
    records::TrackTranscript t;
    t.track = kind;
    t.segments = std::move(segments);
    return t;
}

records::ChunkManifest chunk_entry(std::uint32_t index, std::string mic, std::string system,
                                   std::optional<std::string> aec = std::nullopt) {
    records::ChunkManifest m;
    m.index = index;
    m.mic_wav_relative = mic;
    m.system_wav_relative = system;
    if (aec) m.mic_aec_wav_relative = *aec;
    return m;
}

// Ten seconds of a pulsed tone (loud enough for the level test); silence where `silent_from_ms` starts.
std::vector<std::int16_t> chunk_audio(double hz, std::uint32_t silent_from_ms = 10000) {
    std::vector<std::int16_t> pcm(160000, 0);
    // At 16 samples a millisecond, silent_from_ms = 6000 stops the loop at sample 96000 and leaves
    // zeros after it; std::min keeps larger values inside the buffer. Each block of 1600 samples
    // lasts 100 ms: even blocks carry the tone, odd ones a repeatable noise between -100 and 99,
    // far below the tone's peak of 8000.
    for (std::size_t i = 0; i < std::min<std::size_t>(pcm.size(), silent_from_ms * 16u); ++i)
        if ((i / 1600) % 2 == 0)
            pcm[i] = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0)));
        else
            pcm[i] = static_cast<std::int16_t>((i * 7919) % 200) - 100;
    return pcm;
}

TEST(SegmentRefs, OneSideInOrderCountingEveryPosition) {
    records::ChunkTranscript a, b;
    a.chunk_index = 1;
    a.tracks = {track(TrackKind::mic_aec, {seg(0, 1), seg(2, 3)}), track(TrackKind::system, {seg(0, 5)}),
                track(TrackKind::mic, {seg(4, 5)})};
    b.chunk_index = 2;
    b.tracks = {track(TrackKind::system, {seg(0, 1), seg(1, 2)})};
    const std::vector<records::ChunkTranscript> chunks{a, b};
    // A reference holds positions in the three nested lists: chunk, track, segment. Chunk index 1
    // therefore appears as 0, and the last microphone segment is {0, 2, 0} because the skipped
    // system track between the two microphone tracks still takes position 1.
    EXPECT_EQ(vp::segment_refs(chunks, true), (std::vector<vp::SegmentRef>{{0, 0, 0}, {0, 0, 1}, {0, 2, 0}}));
    EXPECT_EQ(vp::segment_refs(chunks, false), (std::vector<vp::SegmentRef>{{0, 1, 0}, {1, 0, 0}, {1, 0, 1}}));
}

class SegmentEmbeddings : public ::testing::Test {
protected:
    void SetUp() override {
        // In googletest a fatal failure in SetUp keeps the test body from running, so the tests
        // may dereference model_ without checking it.
        ASSERT_TRUE(testing_support::onnx::voiceprint::write_model(models_ / "model.onnx"));
        auto s = voiceprints::load_model_at(models_.path());
        ASSERT_TRUE(s) << s.error().message();
        model_.emplace(std::move(*s));
        std::filesystem::create_directories(session_ / "chunks/0001");
        std::filesystem::create_directories(session_ / "chunks/0002");
        // The raw mic file is silent: only the echo-cancelled one can give embeddings.
        ASSERT_TRUE(wav::write_wav_i16(session_ / "chunks/0001/mic.wav", std::vector<std::int16_t>(160000, 0), 16000));
        // Tone up to 6 s, zeros from there to 10 s. The system file uses 1800 Hz instead of 600 Hz
        // so that the two sides can be told apart by their embeddings.
        ASSERT_TRUE(wav::write_wav_i16(session_ / "chunks/0001/mic_aec.wav", chunk_audio(600.0, 6000), 16000));
        ASSERT_TRUE(wav::write_wav_i16(session_ / "chunks/0001/system.wav", chunk_audio(1800.0), 16000));
    }
    testing_support::TempDir models_, session_;
    // Members are destroyed in reverse order of declaration, so the session goes before the
    // directory object its model was loaded from.
    std::optional<onnxrt::Session> model_;
};

TEST_F(SegmentEmbeddings, LengthLevelManifestAndFileDecide) {
    records::ChunkTranscript one, two;
    one.chunk_index = 1;
    // The third segment ends before it starts: 2000 - 2500 in std::uint32_t would wrap to
    // 4294966796 and pass a plain minimum-length test.
    one.tracks = {track(TrackKind::mic, {seg(0, 1200), seg(1300, 2499), seg(2500, 2000), seg(6500, 9000), seg(3000, 5000)}),
                  track(TrackKind::system, {seg(0, 3000)})};
    two.chunk_index = 2;  // no manifest entry
    two.tracks = {track(TrackKind::mic, {seg(0, 3000)})};
    const std::vector<records::ChunkTranscript> chunks{one, two};
    const std::vector<records::ChunkManifest> manifest{
        chunk_entry(1, "chunks/0001/mic.wav", "chunks/0001/system.wav", "chunks/0001/mic_aec.wav")};

    const auto mic = vp::segment_embeddings(*model_, chunks, manifest, session_.path(), true);
    // Every segment of the side gets a reference whether or not it is embedded. An embedding's ref
    // is an index into this list, here 0 to 4 for the first chunk's segments and 5 for the
    // second's.
    EXPECT_EQ(mic.refs, vp::segment_refs(chunks, true));
    ASSERT_EQ(mic.refs.size(), 6u);
    // 1200 ms embedded; 1199 ms and an inverted segment not; the silent stretch after 6 s dropped by
    // level; 3000-5000 embedded; the chunk without a manifest entry has a reference only.
    std::vector<std::size_t> embedded;
    for (const auto& e : mic.embeddings) {
        embedded.push_back(e.ref);
        ASSERT_EQ(e.embedding.size(), 256u);
    }
    EXPECT_EQ(embedded, (std::vector<std::size_t>{0, 4}));

    const auto system = vp::segment_embeddings(*model_, chunks, manifest, session_.path(), false);
    ASSERT_EQ(system.refs.size(), 1u);
    ASSERT_EQ(system.embeddings.size(), 1u);
    // Different pitches on the two sides give different voices.
    EXPECT_LT(voiceprints::dot_score(mic.embeddings[0].embedding, system.embeddings[0].embedding), 0.99f);
}

TEST_F(SegmentEmbeddings, MissingFileOrPathOutsideTheSessionGivesNoEmbedding) {
    records::ChunkTranscript one;
    one.chunk_index = 1;
    one.tracks = {track(TrackKind::mic, {seg(0, 3000)}), track(TrackKind::system, {seg(0, 3000)})};
    const std::vector<records::ChunkTranscript> chunks{one};
    const std::vector<records::ChunkManifest> manifest{chunk_entry(1, "chunks/0001/gone.wav", "../outside/system.wav")};
    EXPECT_TRUE(vp::segment_embeddings(*model_, chunks, manifest, session_.path(), true).embeddings.empty());
    const auto system = vp::segment_embeddings(*model_, chunks, manifest, session_.path(), false);
    // An unusable path is not reported as an error: the segment keeps its reference and merely has
    // no embedding.
    EXPECT_EQ(system.refs.size(), 1u);
    EXPECT_TRUE(system.embeddings.empty());
}

TEST(PickSampleSegments, LongestFirstWithinTheBudget) {
    const std::vector<vp::SampleCandidate> four{{1, 12000}, {1, 9000}, {1, 5000}, {1, 150}};
    // A single pick stops at 8000 ms, so 12000 and 9000 both shrink to it. With the 5000 that
    // makes 21000 of the 30000 allowed, yet the 150 ms candidate is still left out as too short.
    EXPECT_EQ(vp::pick_sample_segments(four, 30000), (std::vector<vp::SamplePick>{{0, 8000}, {1, 8000}, {2, 5000}}));
    EXPECT_TRUE(vp::pick_sample_segments(four, 199).empty());
    // Weight orders them; the last pick is cut to the budget left; under 200 ms left ends it.
    const std::vector<vp::SampleCandidate> weighted{{0.5f, 4000}, {2.0f, 3000}, {1.0f, 5000}};
    // Candidate 1 takes 3000 of the 7000, which leaves 4000 for candidate 2's 5000 and nothing for
    // candidate 0. With 3150, only 150 ms would remain after the first pick.
    EXPECT_EQ(vp::pick_sample_segments(weighted, 7000), (std::vector<vp::SamplePick>{{1, 3000}, {2, 4000}}));
    EXPECT_EQ(vp::pick_sample_segments(weighted, 3150), (std::vector<vp::SamplePick>{{1, 3000}}));
    // Equal keys and NaN keep index order.
    const std::vector<vp::SampleCandidate> ties{{NAN, 1000}, {1, 1000}, {1, 1000}};
    // The budget covers two picks of 1000 ms, so the pair that comes back shows the order: the NaN
    // candidate stays first instead of sinking to the end.
    EXPECT_EQ(vp::pick_sample_segments(ties, 2000), (std::vector<vp::SamplePick>{{0, 1000}, {1, 1000}}));
}

}  // namespace
