// The arithmetic of session diarization that needs no audio: turn assignment and filling, the
// refinement merges and renumbering, the speaker count, k-means labels, and the labels per track.
#include <gtest/gtest.h>

#include <cmath>

#include "app_core/commands/voiceprints/diarize.hpp"
#include "support/scoped_env.hpp"
#include "support/session_fixture.hpp"

namespace {

namespace vp = app_core::commands::voiceprints;
using records::DiarizeTrack;
using records::TrackKind;
using Clusters = std::vector<std::optional<std::uint32_t>>;
using app_core_test::segment;

// Wraps the segments in a single chunk with index 1 and a single track. The kind defaults to
// system, the side that segment_refs(chunks, false) collects in the tests below.
std::vector<records::ChunkTranscript> one_track(std::vector<records::Segment> segments, TrackKind kind = TrackKind::system) {
    records::ChunkTranscript c;
    c.chunk_index = 1;
    c.tracks.push_back({});
    c.tracks[0].track = kind;
    c.tracks[0].segments = std::move(segments);
    return {c};
}

// Turn times are in seconds, while the segments they are matched against are in milliseconds:
// segment(0, 4000) spans the same time as a turn from 0 to 4.
voxseg::segment::SpeakerSegment turn(std::string label, double start, double end) { return {std::move(label), start, end}; }

TEST(AssignTurns, LargestOverlapTiesFillingAndFirstUseNumbering) {
    struct Case {
        const char* name;
        std::vector<records::Segment> segments;
        std::vector<voxseg::segment::SpeakerSegment> turns;
        Clusters expected;
    };
    // Results are numbered by first use, so a label such as SPEAKER_01 can become cluster 0. In
    // the touching row the first segment ends at 1 s, just where the turn starts, so it counts as
    // uncovered. Having no cluster before it, it takes the first one found, which gives {0, 0}.
    const std::vector<Case> cases{
        {"largest overlap wins", {segment(0, 4000)}, {turn("SPEAKER_00", 0, 1), turn("SPEAKER_01", 1, 4)}, {0}},
        {"tie goes to the earlier turn", {segment(0, 2000)}, {turn("SPEAKER_01", 0, 1), turn("SPEAKER_00", 1, 2)}, {0}},
        {"touching at one instant is no overlap", {segment(0, 1000), segment(1000, 2000)},
         {turn("SPEAKER_00", 1, 2)}, {0, 0}},
        {"uncovered takes the cluster before it", {segment(0, 1000), segment(1000, 2000), segment(2000, 3000)},
         {turn("SPEAKER_00", 0, 1), turn("SPEAKER_01", 2, 3)}, {0, 0, 1}},
        {"leading uncovered take the first", {segment(0, 1000), segment(5000, 6000), segment(7000, 8000)},
         {turn("SPEAKER_00", 5, 6), turn("SPEAKER_01", 7, 8)}, {0, 0, 1}},
        {"numbers follow first use, not labels", {segment(0, 1000), segment(2000, 3000)},
         {turn("SPEAKER_01", 0, 1), turn("SPEAKER_00", 2, 3)}, {0, 1}},
        {"no turn leaves all unset", {segment(0, 1000)}, {}, {std::nullopt}},
        {"no covered segment leaves all unset", {segment(0, 1000)}, {turn("SPEAKER_00", 5, 6)}, {std::nullopt}},
    };
    for (const auto& c : cases) {
        const auto chunks = one_track(c.segments);
        const auto refs = vp::segment_refs(chunks, false);
        // One offset per chunk, in seconds. Zero leaves the segment times as they are, so the
        // table can be read without shifting.
        const std::vector<double> offsets{0.0};
        EXPECT_EQ(vp::assign_turns(chunks, refs, offsets, c.turns), c.expected) << c.name;
    }
}

TEST(AssignTurns, ChunkOffsetsPlaceSegmentsOnTheSideTimeline) {
    // Both chunks hold the same segment, 0 to 1000 ms, so only the offsets can tell them apart.
    // The second chunk's 12.0 moves its segment to 12–13 s, under SPEAKER_01. Without it both
    // segments would overlap SPEAKER_00 and the result would be {0, 0}.
    auto chunks = one_track({segment(0, 1000)});
    chunks.push_back(one_track({segment(0, 1000)})[0]);
    chunks[1].chunk_index = 2;
    const auto refs = vp::segment_refs(chunks, false);
    const std::vector<double> offsets{0.0, 12.0};
    const std::vector<voxseg::segment::SpeakerSegment> turns{turn("SPEAKER_00", 0, 1), turn("SPEAKER_01", 12, 13)};
    EXPECT_EQ(vp::assign_turns(chunks, refs, offsets, turns), (Clusters{0, 1}));
}

// Unit vectors with the given pairwise dot products, built in 3 dimensions.
std::vector<float> unit(std::initializer_list<float> v) {
    // The squared length is summed in full before any element is divided, since the second loop
    // overwrites the values. The input must not be all zeros, because 0 / 0 would fill the result
    // with NaN.
    std::vector<float> out(v);
    float n = 0;
    for (float x : out) n += x * x;
    for (float& x : out) x /= std::sqrt(n);
    return out;
}
std::vector<float> at_cosine(float c) { return {c, std::sqrt(1 - c * c), 0.0f}; }

TEST(RefineMerge, CentroidThresholdIsPointFiftyFive) {
    const auto a = std::vector<float>{1, 0, 0};
    // The renaming lists each cluster, merged or not, with the number it ends up under. Here 0.6
    // passes the threshold and 1 goes into 0; at 0.54 below, 1 maps to itself.
    EXPECT_EQ(vp::merge_alike({{0, a}, {1, at_cosine(0.6f)}}, 0.55f), (vp::Renaming{{0, 0}, {1, 0}}));
    EXPECT_EQ(vp::merge_alike({{0, a}, {1, at_cosine(0.54f)}}, 0.55f), (vp::Renaming{{0, 0}, {1, 1}}));
    // Vectors of different lengths never pair.
    EXPECT_EQ(vp::merge_alike({{0, a}, {1, {1, 0}}}, 0.55f), (vp::Renaming{{0, 0}, {1, 1}}));
}

// Three vectors with the dot products ab, ac and bc, from their Gram matrix's Cholesky factor.
std::vector<std::vector<float>> triple(float ab, float ac, float bc) {
    // b1 gives B unit length, c1 is solved from ab * ac + b1 * c1 = bc, and c2 brings C to unit
    // length. For 0.9, 0.7, 0.6 they are about 0.436, -0.069 and 0.711. ab must lie strictly
    // between -1 and 1, or b1 is zero or NaN, and the three products must be possible together, or
    // c2 is NaN.
    const float b1 = std::sqrt(1 - ab * ab);
    const float c1 = (bc - ab * ac) / b1;
    const float c2 = std::sqrt(1 - ac * ac - c1 * c1);
    return {{1, 0, 0}, {ab, b1, 0}, {ac, c1, c2}};
}

TEST(RefineMerge, MergedVectorIsAPlainMeanSoLaterScoresAreDotProducts) {
    auto v = triple(0.9f, 0.7f, 0.6f);
    // A and B merge first at 0.9. Their mean then scores (0.7 + 0.6) / 2 = 0.65 against C, which
    // is still over 0.55, so all three end in cluster 0.
    EXPECT_EQ(vp::merge_alike({{0, v[0]}, {1, v[1]}, {2, v[2]}}, 0.55f), (vp::Renaming{{0, 0}, {1, 0}, {2, 0}}));
    v = triple(0.9f, 0.5f, 0.55f);  // (0.5 + 0.55) / 2 = 0.525 after A and B merge
    EXPECT_EQ(vp::merge_alike({{0, v[0]}, {1, v[1]}, {2, v[2]}}, 0.55f), (vp::Renaming{{0, 0}, {1, 0}, {2, 2}}));
}

TEST(RefineMerge, EqualSimilaritiesMergeTheFirstPair) {
    // A·B = A·C = 0.75 exactly: (A, B) is examined first and wins; the mean then misses C.
    const std::vector<vp::MergeEntry> entries{{0, {1, 0, 0}}, {1, {0.75f, 0.66143783f, 0}}, {2, {0.75f, 0, 0.66143783f}}};
    // The mean of A and B is (0.875, 0.331, 0) and scores 0.75 * 0.875 = 0.656 against C, under
    // 0.7. Scaled back to unit length it would score about 0.7016 and pull C in, so this also pins
    // that the mean is left unscaled.
    EXPECT_EQ(vp::merge_alike(entries, 0.7f), (vp::Renaming{{0, 0}, {1, 0}, {2, 2}}));
    const std::vector<vp::MergeEntry> orthogonal{{0, {1, 0, 0}}, {1, {0, 1, 0}}, {2, {0, 0, 1}}};
    // Each pair scores 0 here, so the first pair is taken again. Reduction to a count has no
    // threshold: it merges even vectors with nothing in common until the count is reached.
    EXPECT_EQ(vp::merge_down_to(orthogonal, 2), (vp::Renaming{{0, 0}, {1, 0}, {2, 2}}));
}

TEST(RefineMerge, CountReductionMergesTheMostAlikeUntilNRemain) {
    // Clusters 0 and 2 are closest, at about 0.995, followed by 1 and 3 at about 0.981. Pairs
    // across the two groups score at most about 0.1, so a target of 2 yields exactly these groups.
    // A target of 4 equals the number of entries and merges nothing.
    const std::vector<vp::MergeEntry> entries{
        {0, unit({1, 0, 0}), 1}, {1, unit({0, 1, 0}), 1}, {2, unit({1, 0.1f, 0}), 1}, {3, unit({0, 1, 0.2f}), 1}};
    EXPECT_EQ(vp::merge_down_to(entries, 2), (vp::Renaming{{0, 0}, {1, 1}, {2, 0}, {3, 1}}));
    EXPECT_EQ(vp::merge_down_to(entries, 1), (vp::Renaming{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(vp::merge_down_to(entries, 4), (vp::Renaming{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
}

TEST(RefineMerge, CountReductionWeightsMeansByMembers) {
    // A (3 members) and B merge first; the 3:1 mean (0.95, 0.15) is nearer C than D, where a plain
    // mean (0.9, 0.3) would be nearer D.
    const std::vector<vp::MergeEntry> entries{
        {0, {1, 0, 0, 0}, 3}, {1, {0.8f, 0.6f, 0, 0}, 1}, {2, {0.7f, -0.3f, 0.5f, 0}, 1}, {3, {0.5f, 0.5f, 0, 0.5f}, 1}};
    // With the weighted mean, C scores 0.95 * 0.7 - 0.15 * 0.3 = 0.62 and D scores 0.55, so C
    // joins. The plain mean would give C 0.54 and D 0.6, and D would join instead.
    EXPECT_EQ(vp::merge_down_to(entries, 2), (vp::Renaming{{0, 0}, {1, 0}, {2, 0}, {3, 3}}));
}

TEST(RefineMerge, RenumberingIsDenseInFirstAppearance) {
    // The table is applied first, turning 2, 0, 1, 0, 2 into 2, 0, 0, 0, 2. Numbers are then
    // handed out in order of appearance, so 2 becomes 0 and 0 becomes 1. Unset entries stay unset
    // and use up no number.
    const Clusters before{2, 0, 1, 0, 2};
    EXPECT_EQ(vp::renumber_clusters(before, {{0, 0}, {1, 0}, {2, 2}}), (Clusters{0, 1, 1, 1, 0}));
    // Clusters outside the table keep their own identity.
    EXPECT_EQ(vp::renumber_clusters(Clusters{3, 1, std::nullopt, 3}, {{1, 1}}), (Clusters{0, 1, std::nullopt, 0}));
}

TEST(MaxSpeakers, CallerCountThenEnvironment) {
    {
        app_core_test::ScopedEnv env{{"TAMSU_DIARIZE_MAX_SPEAKERS", "5"}};
        EXPECT_EQ(vp::max_speakers(3u), 3u);
        EXPECT_EQ(vp::max_speakers(0u), std::nullopt);  // 0 means none and the variable is not read
    }
    // A plus sign and leading zeros are accepted; a minus sign, a space, a decimal point or an
    // empty value gives no limit, as does zero. The two long values straddle the 64-bit maximum:
    // 18446744073709551615 is kept, one more overflows and counts as none. The last row runs with
    // the variable unset.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint64_t>>> cases{
        {"+3", 3},        {"03", 3}, {"0", std::nullopt}, {"-2", std::nullopt}, {" 3", std::nullopt}, {"3.0", std::nullopt},
        {"", std::nullopt}, {"18446744073709551616", std::nullopt}, {"18446744073709551615", 18446744073709551615ull},
        {std::nullopt, std::nullopt}};
    for (const auto& [value, expected] : cases) {
        app_core_test::ScopedEnv env{{"TAMSU_DIARIZE_MAX_SPEAKERS", value}};
        EXPECT_EQ(vp::max_speakers(std::nullopt), expected) << value.value_or("<unset>");
    }
}

TEST(ClusterAndMatch, KnownCountOneAndFillingInListOrder) {
    // Only positions 1 and 3 of the five segments have embeddings. The others are filled: 0 takes
    // the first cluster found, 2 copies from 1, and 4 copies from 3.
    std::vector<vp::SegmentEmbedding> embedded{{1, {1, 0}}, {3, {0, 1}}};
    auto r = vp::cluster_and_match(5, embedded, 1, std::nullopt);
    EXPECT_EQ(r.cluster_of, (Clusters{0, 0, 0, 0, 0}));
    EXPECT_EQ(r.cluster_count, 1u);
    r = vp::cluster_and_match(5, embedded, 2, std::nullopt);
    ASSERT_EQ(r.cluster_count, 2u);
    EXPECT_EQ(r.cluster_of[0], r.cluster_of[1]);
    EXPECT_EQ(r.cluster_of[2], r.cluster_of[1]);
    EXPECT_EQ(r.cluster_of[4], r.cluster_of[3]);
    EXPECT_NE(r.cluster_of[1], r.cluster_of[3]);
    // Without embeddings there is nothing to cluster, so the requested 2 is not honoured: the
    // segments stay unset and the count is 0.
    r = vp::cluster_and_match(3, {}, 2, std::nullopt);
    EXPECT_EQ(r.cluster_of, (Clusters{std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(r.cluster_count, 0u);
}

TEST(ClusterAndMatch, ClustersMatchingTheLocalVoiceJoin) {
    // The first two match the local voice and join the first of them; numbers follow appearance.
    const std::vector<vp::SegmentEmbedding> embedded{{0, {1, 0}}, {1, {0.9f, 0.43f}}, {2, {0, 1}}};
    // Asking for 3 clusters gives each segment its own. Against the local voice they score 0.9,
    // about 0.995 and 0.43; the first two join, and the third moves down to number 1 so the
    // numbers stay dense.
    const auto joined = vp::cluster_and_match(3, embedded, 3, std::vector<float>{0.9f, 0.43f});
    EXPECT_EQ(joined.cluster_of, (Clusters{0, 0, 1}));
}

TEST(LocalVoice, NormalisedSumCutToTheFirstLength) {
    EXPECT_EQ(vp::local_voice_vector({}), std::nullopt);
    const std::vector<vp::SegmentEmbedding> e{{0, {3, 0}}, {1, {0, 4, 9}}};
    // The 9 is dropped because the first vector has two elements. The sum (3, 4) has length 5,
    // giving (0.6, 0.8). Inputs are added at their own lengths; normalising each one first would
    // give two equal components.
    EXPECT_EQ(vp::local_voice_vector(e), (std::vector<float>{0.6f, 0.8f}));
    // A zero sum has no length to divide by, so it comes back as zeros rather than NaN.
    const std::vector<vp::SegmentEmbedding> zero{{0, {0, 0}}};
    EXPECT_EQ(vp::local_voice_vector(zero), (std::vector<float>{0, 0}));
}

TEST(LabelsForTrack, EffectiveTracksNumberSidesAndKeepTheOtherSide) {
    records::ChunkTranscript c;
    c.chunk_index = 1;
    c.tracks.resize(2);
    c.tracks[0].track = TrackKind::system;
    // The last argument is a cluster number already stored on the segment: 7 on the system side, 2
    // and 4 on the mic. Segment "b" has none and so adds nothing to the kept clusters.
    c.tracks[0].segments = {segment(0, 1, "a", 7), segment(1, 2, "b")};
    c.tracks[1].track = TrackKind::mic;
    c.tracks[1].segments = {segment(0, 1, "c", 2), segment(1, 2, "d", 4)};
    const std::vector<records::ChunkTranscript> chunks{c};
    vp::SideClusters system{vp::segment_refs(chunks, false), {0, 1}, 2};
    vp::SideClusters mic{vp::segment_refs(chunks, true), {0, 0}, 1};

    auto others = vp::labels_for_track(DiarizeTrack::others, chunks, system, mic);
    EXPECT_EQ(others.segments, system.segments);
    // Relabelling one side must not reuse numbers the other side keeps. The mic keeps 2 and 4, so
    // system clusters 0 and 1 start after the highest and become 5 and 6. In the mic case below,
    // the kept 7 makes the start 8.
    EXPECT_EQ(others.cluster_of, (Clusters{5, 6}));
    EXPECT_EQ(others.sides, (std::vector<records::ClusterSide>{{5, records::Side::remote}, {6, records::Side::remote}}));
    EXPECT_EQ(others.kept_clusters, (std::set<std::uint32_t>{2, 4}));

    auto m = vp::labels_for_track(DiarizeTrack::mic, chunks, system, mic);
    EXPECT_EQ(m.segments, mic.segments);
    EXPECT_EQ(m.cluster_of, (Clusters{8, 8}));
    EXPECT_EQ(m.sides, (std::vector<records::ClusterSide>{{8, records::Side::room}}));
    EXPECT_EQ(m.kept_clusters, (std::set<std::uint32_t>{7}));

    auto both = vp::labels_for_track(DiarizeTrack::both, chunks, system, mic);
    // With both sides relabelled no old number is kept. The system side comes first with 0 and 1,
    // and the mic's cluster 0 is shifted by the system count of 2.
    EXPECT_EQ(both.cluster_of, (Clusters{0, 1, 2, 2}));
    EXPECT_EQ(both.sides, (std::vector<records::ClusterSide>{
                              {0, records::Side::remote}, {1, records::Side::remote}, {2, records::Side::room}}));
    EXPECT_TRUE(both.kept_clusters.empty());
    // With no remote clusters the shift is zero, so the room side starts at 0.
    EXPECT_EQ(vp::sides_for_both(0, 1).second, (std::vector<records::ClusterSide>{{0, records::Side::room}}));
}

}  // namespace
