/*
 * Checks how time gaps in a session's coverage become extra transcript segments. Two plain tests
 * feed hand-made values to the splitting and merging steps; the fixture tests run the whole patch
 * on a session in a temporary folder. A fake engine stands in for the decoder there, so segments,
 * sample counts and failures are known in advance. Fixture tests start from a transcript.json
 * written by SetUp and look at the file afterwards, as raw bytes where nothing may change and
 * parsed where segments are added.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "app_core/commands/gap_patch/gap_patch.hpp"
#include "records/manifest_store.hpp"
#include "support/finalize_fixture.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace gp = app_core::commands::gap_patch;
namespace echo = transcript::echo_direction;
namespace fs = std::filesystem;
using records::Segment;

// Answers the same segments for every file, remembers each file's sample count, fails on call `fail_on`.
class FakeEngine final : public providers_local::BatchAsrEngine {
public:
    // Times count from the start of the wav handed in: 100 to 300 ms becomes 3100 to 3300 when the
    // piece begins at 3000 in its chunk.
    std::vector<Segment> answer{{100, 300, "recovered words", std::nullopt, std::nullopt}};
    // Counts calls from 1; 0 turns the failure off.
    int fail_on = 0;
    // Mutable because transcribe is const. Its length doubles as the call counter.
    mutable std::vector<std::size_t> samples_seen;

    std::string_view id() const override { return "fake"; }
    std::string_view model() const override { return "fake"; }
    std::expected<std::vector<Segment>, providers_local::ProviderError> transcribe(const fs::path& wav,
                                                                                   const std::optional<std::string>&) const override {
        auto read = wav::read_wav_i16(wav);
        // Noted before the failure check, so the failing call is counted too. A wav that cannot be
        // read is noted as 0 samples.
        samples_seen.push_back(read ? read->samples.size() : 0);
        if (fail_on && static_cast<int>(samples_seen.size()) == fail_on)
            return std::unexpected(providers_local::ProviderError::message("decoder exploded"));
        return answer;
    }
};

// Numbers chunks from 1 and follows the session's folder layout: the second start gives chunk 2
// with chunks/0002/mic.wav. No end is stored; a chunk reaches to the next one's start.
std::vector<echo::ChunkOffset> offsets(const std::vector<std::uint32_t>& starts) {
    std::vector<echo::ChunkOffset> out;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        echo::ChunkOffset o;
        o.chunk_index = static_cast<std::uint32_t>(i + 1);
        o.start_offset_ms = starts[i];
        o.mic_path = fmt::format("chunks/{:04}/mic.wav", i + 1);
        o.system_path = fmt::format("chunks/{:04}/system.wav", i + 1);
        out.push_back(o);
    }
    return out;
}

TEST(GapSplit, PiecesPerChunk) {
    struct Case {
        const char* name;
        std::vector<echo::CoverageGap> gaps;
        std::vector<std::uint32_t> starts;
        std::vector<gp::GapPiece> want;
    };
    // A wanted piece is chunk number, start and end, counted from that chunk's own start. For
    // 295000 to 310000 with chunks at 0 and 300000, chunk 1 gets 295000 to 300000 and chunk 2 gets
    // 0 to 310000 - 300000 = 10000.
    const std::vector<Case> cases{
        {"across a boundary", {{295000, 310000}}, {0, 300000}, {{1, 295000, 300000}, {2, 0, 10000}}},
        {"empty gap skipped", {{5000, 5000}, {7000, 6000}}, {0}, {}},
        {"no chunks", {{0, 1000}}, {}, {}},
        {"past the end stays in the last chunk", {{250000, 900000}}, {0, 300000}, {{1, 250000, 300000}, {2, 0, 600000}}},
        {"gaps in order", {{1000, 2000}, {400000, 401000}}, {0, 300000}, {{1, 1000, 2000}, {2, 100000, 101000}}},
    };
    for (const auto& c : cases) EXPECT_EQ(gp::split_gaps_by_chunk(c.gaps, offsets(c.starts)), c.want) << c.name;
}

TEST(GapMerge, StableAfterExistingAndDroppedWithoutTarget) {
    records::SessionTranscript t;
    t.chunks.push_back({1, {{records::TrackKind::mic_aec, "m", {{500, 900, "old", std::nullopt, std::nullopt}}},
                            {records::TrackKind::system, "s", {}}}});
    std::vector<gp::PatchSegments> patches;
    // The number after the segments is the chunk, and the flag picks the track: false is the
    // microphone, true the system side.
    patches.push_back({{{500, 600, "new", std::nullopt, std::nullopt}, {100, 200, "first", std::nullopt, std::nullopt}}, 1, false});
    patches.push_back({{{1, 2, "sys", std::nullopt, std::nullopt}}, 1, true});
    patches.push_back({{{1, 2, "lost", std::nullopt, std::nullopt}}, 9, true});
    gp::merge_patch_segments(t, std::move(patches));
    // Ordered by start, with the existing segment first on a tie: "old" and "new" both start at
    // 500, and "first" at 100 moves ahead of them.
    const auto& mic = t.chunks[0].tracks[0].segments;
    ASSERT_EQ(mic.size(), 3u);
    EXPECT_EQ(mic[0].text, "first");
    EXPECT_EQ(mic[1].text, "old");
    EXPECT_EQ(mic[2].text, "new");
    EXPECT_EQ(t.chunks[0].tracks[1].segments.size(), 1u);
}

class GapPatch : public ::testing::Test {
protected:
    // Must stay declared before dir, whose initialiser uses its path.
    testing_support::TempDir profile;
    fs::path dir = app_core_test::make_session(profile.path(), "G", 2, 4);
    // The exact text SetUp stores, kept to prove that a run left the file byte for byte alone.
    std::string original;

    void SetUp() override {
        auto m = *records::load_manifest(dir);
        original = *app_core_test::fake_transcript(m, "kept").to_json_pretty();
        (void)syncsafe::write(dir / "transcript.json", original);
    }
    // Reads the file anew on each call and dereferences the parse result, so the file must hold a
    // valid transcript.
    records::SessionTranscript stored() const {
        return *records::SessionTranscript::deserialize(testing_support::read_file(dir / "transcript.json"));
    }
};

TEST_F(GapPatch, NoGapsLeaveTheTranscriptAlone) {
    FakeEngine engine;
    auto n = gp::patch_gaps(dir, engine, {}, offsets({0, 4000}));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_EQ(testing_support::read_file(dir / "transcript.json"), original);
    EXPECT_TRUE(engine.samples_seen.empty());
}

TEST_F(GapPatch, PieceAcrossAChunkBoundaryIsCutAndMerged) {
    FakeEngine engine;
    // Blank text counts as no words, so this segment is neither counted nor stored.
    engine.answer.push_back({10, 20, " \t ", std::nullopt, std::nullopt});
    engine.answer.push_back({1000, 500, "backwards", std::nullopt, std::nullopt});
    // Cut at 4000 into 3000 to 4000 of chunk 1 and 0 to 500 of chunk 2.
    auto n = gp::patch_gaps(dir, engine, {{3000, 4500}}, offsets({0, 4000}));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 8u) << "two pieces, two sides, two segments with words each";
    // At 16 samples per millisecond, 1000 ms gives 16000 and 500 ms gives 8000. Both sides of a
    // piece are done before the next piece begins.
    EXPECT_EQ(engine.samples_seen, (std::vector<std::size_t>{16000, 16000, 8000, 8000}));
    const auto t = stored();
    const auto& sys1 = t.chunks[0].tracks[1].segments;
    ASSERT_EQ(sys1.size(), 3u);
    EXPECT_EQ(sys1[0].start_ms, 1000u);  // the one that was there
    EXPECT_EQ(sys1[1].start_ms, 3100u);
    EXPECT_EQ(sys1[1].end_ms, 3300u);
    // The start is 3000 + 1000 = 4000, while the end would be 3000 + 500 = 3500.
    EXPECT_EQ(sys1[2].start_ms, 4000u);
    EXPECT_EQ(sys1[2].end_ms, 4000u) << "an end before the start is raised to it";
    const auto& mic2 = t.chunks[1].tracks[0].segments;
    ASSERT_EQ(mic2.size(), 3u);
    EXPECT_EQ(mic2[0].start_ms, 0u);
    EXPECT_EQ(mic2[0].text, "kept from the room");
    EXPECT_EQ(mic2[1].start_ms, 100u);
    EXPECT_FALSE(fs::exists(dir / gp::TEMP_WAV));
}

TEST_F(GapPatch, EngineFailureOnTheThirdPieceChangesNothing) {
    FakeEngine engine;
    engine.fail_on = 5;  // each piece is transcribed twice: system, then mic
    auto n = gp::patch_gaps(dir, engine, {{0, 500}, {1000, 1500}, {2000, 2500}}, offsets({0, 4000}));
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "gap-patch decode: decoder exploded");
    // Four calls had already given segments, yet none of them reach the file: a patch is stored
    // whole or not at all.
    EXPECT_EQ(testing_support::read_file(dir / "transcript.json"), original);
    EXPECT_FALSE(fs::exists(dir / gp::TEMP_WAV));
}

TEST_F(GapPatch, MissingOrEscapingSideIsSkippedWithOneWarning) {
    fs::remove(dir / "chunks/0001/mic.wav");
    auto chunks = offsets({0, 4000});
    // Climbs out of the session folder, so this side is skipped in the same way as one whose file
    // is gone.
    chunks[1].mic_path = "../../outside.wav";
    FakeEngine engine;
    testing_support::LogLines log;
    auto n = gp::patch_gaps(dir, engine, {{1000, 5000}}, chunks);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u) << "only the two system sides";
    const auto warnings = log.matching("gap-patch read ");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find((dir / "chunks/0001/mic.wav").string()), std::string::npos);
    // The segment that was there plus one from the engine.
    EXPECT_EQ(stored().chunks[0].tracks[1].segments.size(), 2u);
}

TEST_F(GapPatch, UnreadableTranscriptFailsBeforeAnything) {
    (void)syncsafe::write(dir / "transcript.json", "{");
    FakeEngine engine;
    EXPECT_FALSE(gp::patch_gaps(dir, engine, {{0, 1000}}, offsets({0, 4000})));
    // The transcript is parsed before decoding starts, so no engine call is spent on segments that
    // could not be merged.
    EXPECT_TRUE(engine.samples_seen.empty());
    EXPECT_EQ(testing_support::read_file(dir / "transcript.json"), "{");
}

}  // namespace
