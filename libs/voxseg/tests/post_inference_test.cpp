/*
 * Checks the way from per-chunk speaker activity to labelled turns: counting speakers per frame,
 * joining chunks into cluster columns, selecting columns by count, binarizing, then building and
 * merging segments. Two further tests cover silent input and the choice of training embeddings. In
 * the flat data of a three-dimensional array, chunk c, frame f and speaker k sit at (c * frames +
 * f) * speakers + k.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "testing/log_lines.hpp"
#include "testing/onnx/voxseg_models.hpp"
#include "testing/temp_dir.hpp"
#include "voxseg/binarize.hpp"
#include "voxseg/pipeline/post_inference.hpp"
#include "voxseg/reconstruct.hpp"
#include "voxseg/segment.hpp"

namespace {

namespace post = voxseg::pipeline::post_inference;
namespace seg = voxseg::segment;
using voxseg::Array2;
using voxseg::Array3;

Array2 column(const std::vector<float>& values) {
    Array2 a(values.size(), 1);
    a.data = values;
    return a;
}

TEST(SpeakerCount, HalvesGoToEven) {
    // Halves round to the even neighbour: 2.5 gives 2 but 3.5 gives 4. A mean just short of a half
    // still counts as one, so 1.4999995 gives 2 while 1.49999 gives 1. Negative means and NaN give
    // 0.
    const std::vector<std::pair<float, std::uint64_t>> cases{
        {0.0f, 0}, {0.4f, 0}, {0.5f, 0}, {0.6f, 1}, {1.5f, 2}, {2.5f, 2}, {3.5f, 4},
        {1.4999995f, 2}, {1.49999f, 1}, {-0.7f, 0}, {std::nanf(""), 0}, {2.0f, 2},
    };
    for (auto [mean, count] : cases) EXPECT_EQ(post::round_count(mean), count) << mean;
}

TEST(SpeakerCount, DisagreeingChunksAndUncoveredFrames) {
    // Chunk 0 hears one speaker, chunk 1 two, over the frames they share; mean 1.5 gives 2.
    Array3 s(2, 589, 3);
    for (std::size_t f = 0; f < 589; ++f) {
        s.data[(0 * 589 + f) * 3 + 0] = 1.0f;
        s.data[(1 * 589 + f) * 3 + 0] = 1.0f;
        s.data[(1 * 589 + f) * 3 + 1] = 1.0f;
    }
    // Chunk 0 covers frames 0 to 588 and chunk 1 covers 59 to 647, so frame 0 is counted from
    // chunk 0 alone and frame 600 from chunk 1 alone.
    const auto counts = post::speaker_count(s, {0, 59}, 653);
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[59], 2u);
    EXPECT_EQ(counts[600], 2u);
    // One chunk: frames 589 to 593 are covered by none.
    Array3 one(1, 589, 3, 1.0f);
    const auto single = post::speaker_count(one, {0}, 594);
    EXPECT_EQ(single[588], 3u);
    for (std::size_t g = 589; g < 594; ++g) EXPECT_EQ(single[g], 0u);
}

TEST(Selection, ToleranceKeepsThePreviousSpeaker) {
    Array2 a(2, 2);
    a.at(0, 0) = 1.0f, a.at(0, 1) = 0.0f;    // frame 0 selects column 0
    a.at(1, 0) = 0.90f, a.at(1, 1) = 0.95f;  // within 0.1 of each other
    const std::vector<std::uint64_t> counts{1, 1};
    // In frame 1 column 1 leads by only 0.05, less than the 0.1 tolerance, so column 0 stays
    // selected from frame 0. Without a tolerance the larger value wins.
    const auto with = voxseg::reconstruct::select_speakers(a, counts, 0.1f);
    EXPECT_EQ(with.data, (std::vector<float>{1, 0, 1, 0}));
    const auto without = voxseg::reconstruct::select_speakers(a, counts, std::nullopt);
    EXPECT_EQ(without.data, (std::vector<float>{1, 0, 0, 1}));
}

TEST(Reconstruct, OneClusterAndCountTwoWidensWithAZeroColumn) {
    Array3 s(1, 589, 3);
    for (std::size_t f = 0; f < 589; ++f) s.data[f * 3] = 1.0f;
    voxseg::Array2I hard(1, 3, -2);
    hard.at(0, 0) = 0;
    std::vector<std::uint64_t> counts(594, 1);
    counts[10] = 2;
    const std::uint64_t starts[] = {0};
    const auto agg = voxseg::reconstruct::reconstruct(s, hard, starts, 594, counts);
    ASSERT_EQ(agg.cols, 2u);
    EXPECT_EQ(agg.at(10, 0), 1.0f);
    EXPECT_EQ(agg.at(10, 1), 0.0f);
    // The count, not the activity, decides how many columns are switched on: frame 10 turns on
    // column 1 with an activity of 0, frame 11 with a count of 1 does not.
    const auto sel = voxseg::reconstruct::select_speakers(agg, counts, 0.1f);
    EXPECT_EQ(sel.at(10, 0), 1.0f);
    EXPECT_EQ(sel.at(10, 1), 1.0f);
    EXPECT_EQ(sel.at(11, 1), 0.0f);
}

TEST(Reconstruct, GroupsTakeTheirLargestValueAndOverlapsAdd) {
    Array3 s(2, 2, 3);
    // Chunk 0: local 0 and 2 both global 1 (max of 0.5 and NaN and 1.0 -> 1.0).
    s.data = {0.5f, 0, 1.0f, 0.25f, 0, std::nanf(""), /* chunk 1 */ 1.0f, 0, 0, 1.0f, 0, 0};
    voxseg::Array2I hard(2, 3, -2);
    hard.at(0, 0) = 1, hard.at(0, 2) = 1, hard.at(1, 0) = 1;
    const std::uint64_t starts[] = {0, 1};
    const std::vector<std::uint64_t> counts{1, 1, 1};
    const auto agg = voxseg::reconstruct::reconstruct(s, hard, starts, 3, counts);
    ASSERT_EQ(agg.cols, 2u);
    EXPECT_EQ(agg.at(0, 1), 1.0f);
    // Global frame 1 is chunk 0's second frame and chunk 1's first. The NaN yields to 0.25 within
    // the group, and the two chunks are summed to 1.25, not averaged.
    EXPECT_EQ(agg.at(1, 1), 0.25f + 1.0f);
    EXPECT_EQ(agg.at(2, 1), 1.0f);
    EXPECT_EQ(agg.at(0, 0), 0.0f);
}

TEST(Binarize, Table) {
    struct Case {
        const char* name;
        std::vector<float> in;
        std::uint64_t min_on, min_off, pad_on, pad_off;
        std::vector<float> out;
    };
    // In the removal-before-filling row the single frames at 0 and 2 go first, which leaves one
    // gap at the start that is not filled; filling first would have turned the whole row on.
    const std::vector<Case> cases{
        {"short run removed", {0, 1, 0, 1, 1, 1, 0}, 2, 0, 0, 0, {0, 0, 0, 1, 1, 1, 0}},
        {"long enough run kept", {0, 1, 1, 0}, 2, 0, 0, 0, {0, 1, 1, 0}},
        {"inner gap filled", {1, 1, 0, 1, 1}, 0, 2, 0, 0, {1, 1, 1, 1, 1}},
        {"gap at the start kept", {0, 1, 1, 0, 0, 0}, 0, 2, 0, 0, {0, 1, 1, 0, 0, 0}},
        {"gap at the end kept", {1, 1, 0}, 0, 2, 0, 0, {1, 1, 0}},
        {"removal before filling", {1, 0, 1, 0, 0, 1, 1}, 2, 3, 0, 0, {0, 0, 0, 0, 0, 1, 1}},
        {"padding clamped", {0, 1, 0, 0, 0, 1}, 1, 0, 2, 1, {1, 1, 1, 1, 1, 1}},
        {"padding inside", {0, 0, 0, 1, 0, 0, 0, 0}, 1, 0, 1, 2, {0, 0, 1, 1, 1, 1, 0, 0}},
        {"nan keeps the state", {1, std::nanf(""), 0, std::nanf("")}, 1, 0, 0, 0, {1, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        voxseg::RunOptions o;
        o.min_on_frames = c.min_on, o.min_off_frames = c.min_off, o.pad_onset_frames = c.pad_on, o.pad_offset_frames = c.pad_off;
        EXPECT_EQ(voxseg::binarize::binarize(column(c.in), o).data, c.out) << c.name;
    }
    // Hysteresis: on at >= onset, off below offset.
    voxseg::RunOptions o;
    o.min_on_frames = 1, o.onset = 0.7f, o.offset = 0.3f;
    // 0.6 does not reach the onset, 0.7 switches on, 0.4 stays on as it is above the offset, 0.29
    // switches off, and 0.5 cannot switch on again.
    EXPECT_EQ(voxseg::binarize::binarize(column({0.6f, 0.7f, 0.4f, 0.29f, 0.5f}), o).data, (std::vector<float>{0, 1, 1, 0, 0}));
}

TEST(Segments, TurnsAtFrameCentres) {
    // A turn runs from the centre of its first active frame to the centre of the first inactive
    // one, a centre being index * step + duration / 2: 1 * 0.016875 + 0.03096875 = 0.04784375.
    const auto one = seg::to_segments(column({0, 1, 1, 0}), seg::FRAME_STEP, seg::FRAME_DURATION);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].speaker, "SPEAKER_00");
    EXPECT_DOUBLE_EQ(one[0].start, 0.04784375);
    EXPECT_DOUBLE_EQ(one[0].end, 0.08159375);
    const auto tail = seg::to_segments(column({0, 0, 1}), seg::FRAME_STEP, seg::FRAME_DURATION);
    ASSERT_EQ(tail.size(), 1u);
    // A run still active in the last frame ends at that frame's own centre, so a single final
    // frame gives a turn of length zero.
    EXPECT_DOUBLE_EQ(tail[0].start, tail[0].end);
    EXPECT_DOUBLE_EQ(tail[0].end, 2 * 0.016875 + 0.0619375 * 0.5);
    // Exactly 0.5 is not active, and neither is NaN.
    EXPECT_TRUE(seg::to_segments(column({0.5f, std::nanf("")}), 0.1, 0.1).empty());

    Array2 wide(2, 13);
    wide.at(1, 7) = 1.0f;
    wide.at(0, 12) = 1.0f;
    // Turns come out by start time, not by column: speaker 12 starts at 0, speaker 7 at 1.
    const auto labelled = seg::to_segments(wide, 1.0, 0.0);
    ASSERT_EQ(labelled.size(), 2u);
    EXPECT_EQ(labelled[0].speaker, "SPEAKER_12");
    EXPECT_EQ(labelled[1].speaker, "SPEAKER_07");
    EXPECT_TRUE(seg::to_segments(Array2(0, 3), 1.0, 0.0).empty());
    EXPECT_TRUE(seg::to_segments(Array2(4, 0), 1.0, 0.0).empty());
}

TEST(Segments, MergeJoinsNeighboursOfOneSpeaker) {
    const std::vector<seg::SpeakerSegment> two{{"SPEAKER_00", 1.0, 2.0}, {"SPEAKER_00", 2.3, 3.0}};
    // The pause is 0.3, so a limit of 0.5 joins the turns and 0.25 leaves them apart.
    EXPECT_EQ(seg::merge_segments(two, 0.5), (std::vector<seg::SpeakerSegment>{{"SPEAKER_00", 1.0, 3.0}}));
    EXPECT_EQ(seg::merge_segments(two, 0.25), two);
    const std::vector<seg::SpeakerSegment> between{{"SPEAKER_00", 1.0, 2.0}, {"SPEAKER_01", 2.1, 2.2}, {"SPEAKER_00", 2.3, 3.0}};
    EXPECT_EQ(seg::merge_segments(between, 0.5), between);
    EXPECT_TRUE(seg::merge_segments({}, 0.5).empty());
}

TEST(PostInference, NobodySpeaksGivesTheEmptyResultWithoutARecord) {
    testing_support::TempDir dir;
    ASSERT_TRUE(testing_support::onnx::voxseg::write_plda_files(dir.path()).has_value());
    auto plda = voxseg::clustering::plda::Plda::load(dir.path());
    ASSERT_TRUE(plda.has_value());
    voxseg::pipeline::InferenceOutput out;
    out.chunk_start_frames = {0};
    out.num_frames = 594;
    out.segmentations = Array3(1, 589, 3);
    out.embeddings = Array3(1, 3, 256, std::nanf(""));
    const float* seg_data = out.segmentations.data.data();
    testing_support::LogLines log;
    auto r = post::post_inference(std::move(out), {}, *plda);
    EXPECT_EQ(r.speaker_count, std::vector<std::uint64_t>(594, 0));
    EXPECT_TRUE(r.segments.empty());
    EXPECT_EQ(r.hard_clusters.rows * r.hard_clusters.cols, 0u);
    EXPECT_EQ(r.activations.rows * r.activations.cols, 0u);
    EXPECT_EQ(r.segmentations.data.data(), seg_data);  // moved, not copied
    EXPECT_TRUE(log.matching("Post-inference complete").empty());
}

TEST(TrainingSet, CleanFramesAndFiniteRows) {
    Array3 s(2, 10, 3);
    Array3 e(2, 3, 2, 0.5f);
    // Chunk 0: speaker 0 alone for 2 frames (the bound is 0.2 x 10 = 2), speaker 1 only overlapped.
    for (std::size_t f = 0; f < 2; ++f) s.data[(0 * 10 + f) * 3 + 0] = 1.0f;
    // Speakers 1 and 2 are active together for six frames, and shared frames do not count as clean
    // for either.
    for (std::size_t f = 2; f < 8; ++f) s.data[(0 * 10 + f) * 3 + 1] = s.data[(0 * 10 + f) * 3 + 2] = 1.0f;
    // Chunk 1: speaker 2 alone long enough, but its row is NaN; speaker 0 one frame only.
    for (std::size_t f = 0; f < 9; ++f) s.data[(1 * 10 + f) * 3 + 2] = 1.0f;
    s.data[(1 * 10 + 9) * 3 + 0] = 1.0f;
    e.data[(1 * 3 + 2) * 2] = std::nanf("");
    // The 7 marks the row of chunk 0, speaker 0, so the result shows which one was kept.
    e.data[0] = 7.0f;
    const auto t = post::training_set(s, e);
    ASSERT_EQ(t.rows, 1u);
    EXPECT_EQ(t.data, (std::vector<float>{7.0f, 0.5f}));
}

}  // namespace
