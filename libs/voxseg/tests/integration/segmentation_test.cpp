/*
 * Drives the segmentation model on generated networks and checks how a recording becomes model
 * runs, what the scores decode to and how a bad output is reported. Windows are 160000 samples
 * long and start 16000 apart; groups of 32 go to the batched session when its file was present,
 * and the rest run singly, which the run counters reveal. A short recording and a failing model
 * are also passed through infer_split to see the result of the whole stage.
 */
#include <gtest/gtest.h>

#include "generated_models.hpp"
#include "voxseg/pipeline/infer.hpp"
#include "voxseg/powerset.hpp"

namespace {

using voxseg_test::ModelDir;
namespace gen = voxseg_test::gen;

// A recording of exactly `windows` windows: full windows plus the padded last one.
std::vector<float> recording_of(std::size_t windows) { return std::vector<float>(160000 + (windows - 2) * 16000 + 1, 0.0f); }

TEST(SegmentationRuns, BatchesOf32OnlyWithTheBatchedSibling) {
    struct Row {
        bool b32;
        std::size_t windows;
        std::uint64_t single_runs, batch_runs;
    };
    // 33 windows make one batch of 32 and one single run; 31 do not fill a batch, so they run
    // singly, as do the 33 without the batched file.
    const Row rows[] = {{true, 33, 1, 1}, {true, 31, 31, 0}, {false, 33, 33, 0}};
    ModelDir with({"b32"}), without({});
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.b32 << " " << r.windows);
        // Loading anew for each row starts the run counters at zero.
        auto m = (r.b32 ? with : without).load();
        ASSERT_TRUE(m.has_value()) << m.error().message();
        auto& seg = m->segmentation;
        // For 33 windows this is 160000 + 31 x 16000 + 1 = 656001 samples. The helper needs at
        // least 2 windows, because its subtraction is unsigned.
        const auto samples = recording_of(r.windows);
        auto scores = seg.run_all_windows(samples);
        ASSERT_TRUE(scores.has_value()) << scores.error().message;
        EXPECT_EQ(scores->size(), r.windows);
        EXPECT_EQ(seg.primary().run_count(), r.single_runs);
        EXPECT_EQ(seg.batched() ? seg.batched()->run_count() : 0u, r.batch_runs);
        for (const auto& s : *scores) {
            ASSERT_EQ(s.rows, 589u);
            ASSERT_EQ(s.cols, 7u);
        }
    }
}

TEST(SegmentationRuns, TooShortForAWindowRunsNothing) {
    ModelDir d({});
    auto m = d.load();
    ASSERT_TRUE(m.has_value());
    const std::vector<float> samples(159999, 0.1f);
    auto scores = m->segmentation.run_all_windows(samples);
    ASSERT_TRUE(scores.has_value());
    EXPECT_TRUE(scores->empty());
    EXPECT_EQ(m->segmentation.primary().run_count(), 0u);

    // The stage gives an empty result rather than an error, and its embeddings keep their width of
    // 256.
    auto out = voxseg::pipeline::infer_split(m->segmentation, m->embedding, voxseg::powerset::powerset_mapping(), samples);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->num_frames, 0u);
    EXPECT_EQ(out->segmentations.data.size(), 0u);
    EXPECT_EQ(out->embeddings.d0, 0u);
    EXPECT_EQ(out->embeddings.d2, 256u);
}

TEST(SegmentationRuns, ScoresDecodeToTheToneSpeaking) {
    ModelDir d({});
    auto m = d.load();
    ASSERT_TRUE(m.has_value());
    std::vector<float> window(160000, 0.0f);
    gen::add_tone(window, 1, 40000, 120000);  // speaker 1 from 2.5 s to 7.5 s
    auto scores = m->segmentation.run_single(window);
    ASSERT_TRUE(scores.has_value()) << scores.error().message;
    const auto act = voxseg::powerset::powerset_to_multilabel(*scores, voxseg::powerset::powerset_mapping());
    // Frame f covers samples 270f .. 270f + 991.
    EXPECT_EQ(std::vector<float>(act.row(10).begin(), act.row(10).end()), (std::vector<float>{0, 0, 0}));
    // Frame 300 covers samples 81000 to 81991, inside the tone; frame 10 ends at 3691, before it,
    // and frame 580 starts at 156600, after it.
    EXPECT_EQ(std::vector<float>(act.row(300).begin(), act.row(300).end()), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(std::vector<float>(act.row(580).begin(), act.row(580).end()), (std::vector<float>{0, 0, 0}));
    gen::add_tone(window, 2, 40000, 120000);  // overlapped speech: the pair class
    // The window still holds tone 1, so two speakers are now active at once.
    auto both = m->segmentation.run_single(window);
    ASSERT_TRUE(both.has_value());
    const auto act2 = voxseg::powerset::powerset_to_multilabel(*both, voxseg::powerset::powerset_mapping());
    EXPECT_EQ(std::vector<float>(act2.row(300).begin(), act2.row(300).end()), (std::vector<float>{0, 1, 1}));
}

TEST(SegmentationRuns, OutputShapeErrors) {
    testing_support::TempDir dir;
    // This network loads normally; its output shape is refused only when a window is run.
    ASSERT_TRUE(gen::write_model(dir / "seg.onnx", {gen::Net::Segmentation, 1, true}).has_value());
    auto session = voxseg::inference::segmentation::load_segmentation_session(dir / "seg.onnx", voxseg::ExecutionProvider::Cpu);
    ASSERT_TRUE(session.has_value());
    voxseg::inference::segmentation::SegmentationModel model(std::move(*session), std::nullopt);
    const std::vector<float> window(160000, 0.0f);
    auto r = model.run_single(window);
    ASSERT_FALSE(r.has_value());
    // rfind from position 0 tests for a prefix, which leaves the rest of the text free.
    EXPECT_EQ(r.error().message.rfind("segmentation window output shape: incompatible shape", 0), 0u) << r.error().message;

    const std::span<const float> one[] = {window};
    auto b = model.run_batch(one);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().message, "missing primary batched segmentation session");

    // Through the stage the error is the run's `Ort` error with the same text.
    ModelDir d({});
    auto m = d.load();
    ASSERT_TRUE(m.has_value());
    // Only the embedding half of the intact set is used, so the failure has to come from the
    // segmentation model.
    auto out = voxseg::pipeline::infer_split(model, m->embedding, voxseg::powerset::powerset_mapping(), window);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, voxseg::Error::Kind::Ort);
    EXPECT_EQ(out.error().message(), r.error().message);
}

}  // namespace
