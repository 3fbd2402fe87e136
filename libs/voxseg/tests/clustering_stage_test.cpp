/*
 * Runs the clustering stage on small hand-built chunks whose embeddings lie along synthetic tone
 * directions, so the right speaker labels are known beforehand. A test fills `Chunks` with local
 * speakers, makes training rows with `train_of` and hands both to `stage::cluster` along with one
 * shared PLDA model. The result has one label per chunk and local speaker: an index among the kept
 * global speakers, or -2 where none was assigned. Captured log lines expose decisions that the
 * labels alone do not show. The last tests call the assignment search and the vector normalization
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "testing/log_lines.hpp"
#include "testing/onnx/voxseg_models.hpp"
#include "testing/temp_dir.hpp"
#include "voxseg/pipeline/clustering.hpp"

namespace {

namespace gen = testing_support::onnx::voxseg;
namespace stage = voxseg::pipeline::clustering;
using voxseg::Array2;
using voxseg::Array3;

// The function-local static builds the model on the first call and shares it afterwards. The
// folder lives only inside the lambda, so the returned model has to be complete without its files.
const voxseg::clustering::plda::Plda& plda() {
    static const auto p = [] {
        testing_support::TempDir dir;
        EXPECT_TRUE(gen::write_plda_files(dir.path()).has_value());
        auto loaded = voxseg::clustering::plda::Plda::load(dir.path());
        EXPECT_TRUE(loaded.has_value()) << loaded.error();
        return *loaded;
    }();
    return p;
}

// The generator comes in by reference, so successive calls draw different noise and rows of one
// tone are close but not identical.
std::vector<float> near(int tone, std::mt19937& rng) {
    std::normal_distribution<float> g(0.0f, 0.01f);
    auto d = gen::tone_direction(tone);
    for (auto& v : d) v += g(rng);
    return d;
}

Array2 train_of(const std::vector<int>& tones) {
    // A fixed seed makes the rows depend on the tone list alone, so repeated runs cluster the same
    // data.
    std::mt19937 rng(9);
    Array2 t(tones.size(), 256);
    for (std::size_t r = 0; r < tones.size(); ++r) {
        const auto row = near(tones[r], rng);
        std::copy(row.begin(), row.end(), t.row(r).begin());
    }
    return t;
}

// C chunks of 10 frames; `active[c]` lists the active local speakers, `rows[c][s]` their embeddings.
struct Chunks {
    Array3 seg, emb;
    // Embeddings start as NaN, so a local speaker that was not passed to `speak` has no usable
    // vector.
    Chunks(std::size_t c) : seg(c, 10, 3), emb(c, 3, 256, std::numeric_limits<float>::quiet_NaN()) {}
    void speak(std::size_t c, std::size_t s, const std::vector<float>& row) {
        // Values are laid out by chunk, then frame, then speaker: chunk 1, frame 2, speaker 0 is
        // at (1 * 10 + 2) * 3 + 0 = 36.
        for (std::size_t f = 0; f < 10; ++f) seg.data[(c * 10 + f) * 3 + s] = 1.0f;
        std::copy(row.begin(), row.end(), emb.row(c, s).begin());
    }
};

std::vector<int> alternating(int n) {
    std::vector<int> tones;
    for (int i = 0; i < n; ++i) tones.push_back(i % 2);
    return tones;
}

std::vector<float> nan_row() { return std::vector<float>(256, std::numeric_limits<float>::quiet_NaN()); }

// Five rows of one tone give a single global speaker, while two local speakers with identical
// embeddings compete for it. One label cannot go to both within a chunk, so the first gets -2 and
// the second gets 0.
TEST(ClusteringStage, OneKeptSpeakerGoesToTheLaterOfTwoEqualScores) {
    Chunks ch(1);
    ch.speak(0, 0, gen::tone_direction(0));
    ch.speak(0, 1, gen::tone_direction(0));
    const auto hard = stage::cluster(train_of({0, 0, 0, 0, 0}), ch.seg, ch.emb, plda(), {});
    EXPECT_EQ(hard.data, (std::vector<std::int32_t>{-2, 0, -2}));
}

TEST(ClusteringStage, NanEmbeddingTakesTheCentroidLeftOver) {
    Chunks ch(2);
    ch.speak(0, 0, nan_row());
    ch.speak(0, 1, gen::tone_direction(1));
    ch.speak(1, 2, gen::tone_direction(1));  // shows which centroid is tone 1's
    testing_support::LogLines log;
    const auto hard = stage::cluster(train_of(alternating(20)), ch.seg, ch.emb, plda(), {});
    // Both global speakers must survive, otherwise there would be no second centroid for the NaN
    // row to take.
    EXPECT_EQ(log.matching("VBx kept speakers kept_speakers=[0, 1]").size(), 1u);
    // The numbering of the two clusters is not assumed. Chunk 1 reveals the id of tone 1, and with
    // ids 0 and 1 the other one is 1 - tone1.
    const std::int32_t tone1 = hard.at(1, 2);
    ASSERT_TRUE(tone1 == 0 || tone1 == 1) << tone1;
    EXPECT_EQ(hard.at(0, 1), tone1);
    EXPECT_EQ(hard.at(0, 0), 1 - tone1);
    EXPECT_EQ(hard.at(0, 2), -2);
    EXPECT_EQ(hard.at(1, 0), -2);
}

TEST(ClusteringStage, ThreeActiveSpeakersAndTwoKeptLeaveTheWeakestOut) {
    Chunks ch(1);
    auto mixed = gen::tone_direction(0);
    const auto other = gen::tone_direction(1);
    // The blend lies between both tones, so each pure embedding suits its own centroid better and
    // the blend is the one to lose out.
    for (std::size_t i = 0; i < 256; ++i) mixed[i] = 0.6f * mixed[i] + 0.4f * other[i];
    ch.speak(0, 0, gen::tone_direction(0));
    ch.speak(0, 1, mixed);
    ch.speak(0, 2, gen::tone_direction(1));
    const auto hard = stage::cluster(train_of(alternating(20)), ch.seg, ch.emb, plda(), {});
    EXPECT_EQ(hard.at(0, 1), -2);
    EXPECT_NE(hard.at(0, 0), -2);
    EXPECT_NE(hard.at(0, 2), -2);
    EXPECT_NE(hard.at(0, 0), hard.at(0, 2));
}

TEST(ClusteringStage, NoPriorAboveTheFloorStillKeepsTheLargest) {
    Chunks ch(1);
    ch.speak(0, 0, gen::tone_direction(0));
    ch.speak(0, 1, gen::tone_direction(1));
    voxseg::RunOptions o;
    o.prior_floor = 0.9;  // two speakers of about 0.5 each: neither passes
    testing_support::LogLines log;
    const auto hard = stage::cluster(train_of(alternating(20)), ch.seg, ch.emb, plda(), o);
    const auto kept = log.matching("VBx kept speakers kept_speakers=");
    ASSERT_EQ(kept.size(), 1u);
    // Either cluster may count as the largest. The label expected below is 0 even when the log
    // names speaker 1, because labels number the kept speakers from zero.
    EXPECT_TRUE(kept[0].ends_with("kept_speakers=[0]") || kept[0].ends_with("kept_speakers=[1]")) << kept[0];
    // One global speaker, given to one of the two active local speakers.
    EXPECT_EQ(std::count(hard.data.begin(), hard.data.end(), 0), 1);
    // The two -2 entries are the active speaker that lost and the third one, which does not speak.
    EXPECT_EQ(std::count(hard.data.begin(), hard.data.end(), -2), 2);
}

// A single training row is too few to cluster, so the active speakers both get label 0, the one
// with the NaN embedding included, and inactive ones stay at -2. Nothing may be logged, even at
// trace level.
TEST(ClusteringStage, FewerThanTwoRowsSkipEverything) {
    Chunks ch(2);
    ch.speak(0, 1, gen::tone_direction(0));
    ch.speak(1, 0, nan_row());
    testing_support::LogLines log(logging::Level::Trace);
    const auto hard = stage::cluster(train_of({0}), ch.seg, ch.emb, plda(), {});
    EXPECT_EQ(hard.data, (std::vector<std::int32_t>{-2, 0, -2, 0, -2, -2}));
    EXPECT_TRUE(log.lines().empty());
}

TEST(ClusteringStage, ReportsInOrder) {
    Chunks ch(1);
    ch.speak(0, 0, gen::tone_direction(0));
    testing_support::LogLines log;
    (void)stage::cluster(train_of({0, 0, 1}), ch.seg, ch.emb, plda(), {});
    const auto lines = log.matching("DEBUG voxseg::pipeline::clustering");
    // Stops the test before the fixed indexes below could run past the end. The final record is
    // read with `back()`, since more lines may come between.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "DEBUG voxseg::pipeline::clustering train_embeddings shape rows=3 cols=256");
    EXPECT_EQ(lines[1], "DEBUG voxseg::pipeline::clustering AHC pre-clustering num_clusters=2");
    // Rows 0 and 1 merge first; the cut meets row 2 (a smaller id than their cluster) first.
    EXPECT_EQ(lines[2], "DEBUG voxseg::pipeline::clustering AHC cluster size cluster=0 count=1");
    EXPECT_EQ(lines[3], "DEBUG voxseg::pipeline::clustering AHC cluster size cluster=1 count=2");
    EXPECT_EQ(lines[4].rfind("DEBUG voxseg::pipeline::clustering VBx speaker priors pi=[", 0), 0u);
    EXPECT_EQ(lines[5].rfind("DEBUG voxseg::pipeline::clustering VBx kept speakers kept_speakers=[", 0), 0u);
    EXPECT_EQ(lines.back(), "DEBUG voxseg::pipeline::clustering hard_clusters shape rows=1 cols=3");
}

// Checks the search on ties, on a clear best total and on scores that allow no assignment.
TEST(BestAssignment, SearchOrderDecidesTies) {
    Array2 scores(3, 2, 1.0f);
    const std::size_t all[] = {0, 1, 2};
    // Equal scores everywhere: leaving a row out is tried first, so the last rows win.
    EXPECT_EQ(stage::best_assignment(scores, all, 2, 2), (std::vector<std::pair<std::size_t, std::size_t>>{{1, 0}, {2, 1}}));
    scores.at(0, 1) = 1.9f;
    scores.at(2, 0) = 1.5f;
    // Row 0 with column 1 and row 2 with column 0 total 1.9 + 1.5 = 3.4. Keeping row 0 but using
    // row 1 for column 0 reaches just 2.9.
    EXPECT_EQ(stage::best_assignment(scores, all, 2, 2), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {2, 0}}));
    Array2 inf(2, 1, -std::numeric_limits<float>::infinity());
    const std::size_t two[] = {0, 1};
    // A total of minus infinity is not accepted as a best result, so the list is empty although a
    // row and a column were available.
    EXPECT_TRUE(stage::best_assignment(inf, two, 1, 1).empty());
}

TEST(L2Normalize, ZeroStaysZero) {
    // Dividing by a zero length would give NaN; the zero vector has to come back unchanged. The
    // next case has length 5.
    EXPECT_EQ(stage::l2_normalize(std::vector<float>{0, 0}), (std::vector<float>{0, 0}));
    EXPECT_EQ(stage::l2_normalize(std::vector<float>{3, 4}), (std::vector<float>{0.6f, 0.8f}));
}

}  // namespace
