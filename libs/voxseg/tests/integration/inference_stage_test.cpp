/*
 * Runs segmentation and embedding together through `infer_split` on generated audio and models.
 * The first test checks the sizes and frame numbers in the result for exactly one window, the
 * second the text and order of the log records. The last sends the same minute of audio through
 * four sets of model files, one per way of computing embeddings. Their rows must agree with one
 * another and point along the direction of the tone that was played.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "generated_models.hpp"
#include "testing/log_lines.hpp"
#include "voxseg/pipeline/infer.hpp"
#include "voxseg/powerset.hpp"

namespace {

using voxseg_test::ModelDir;
namespace gen = voxseg_test::gen;

TEST(InferenceStage, RecordOfOneExactWindow) {
    ModelDir d({"b32", "split", "tail-b64"});
    auto m = d.load();
    ASSERT_TRUE(m.has_value());
    const auto samples = gen::tone_turns(10.0, 4.0);
    // At 16000 samples per second, 10 s fill one window exactly, so a single chunk is expected
    // with no padded one after it.
    ASSERT_EQ(samples.size(), 160000u);
    auto out = voxseg::pipeline::infer_split(m->segmentation, m->embedding, voxseg::powerset::powerset_mapping(), samples);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->chunk_start_frames, std::vector<std::uint64_t>{0});
    EXPECT_EQ(out->num_frames, 594u);
    EXPECT_EQ(out->step_seconds, 1.0);
    EXPECT_EQ(out->step_samples, 16000u);
    EXPECT_EQ(out->window_samples, 160000u);
    EXPECT_EQ(out->segmentations.d0, 1u);
    EXPECT_EQ(out->segmentations.d1, 589u);
    EXPECT_EQ(out->segmentations.d2, 3u);
    EXPECT_EQ(out->embeddings.d0 * out->embeddings.d1 * out->embeddings.d2, 3u * 256u);
}

TEST(InferenceStage, StructuredEventsNameTheirFieldsInOrder) {
    // Capture has to start before the models are loaded, because the two initialization records
    // are written during loading.
    testing_support::LogLines log(logging::Level::Trace);
    ModelDir d({"split", "tail-b64"});
    auto m = d.load();
    ASSERT_TRUE(m.has_value());
    const auto mapping = voxseg::powerset::powerset_mapping();
    ASSERT_TRUE(voxseg::pipeline::infer_split(m->segmentation, m->embedding, mapping, gen::tone_turns(11.0, 3.0)).has_value());
    ASSERT_TRUE(voxseg::pipeline::infer_split(m->segmentation, m->embedding, mapping, std::vector<float>(1000)).has_value());
    // Returns an empty string when nothing matches, so the searches below fail with a normal test
    // message instead of reading an empty list.
    const auto one = [&](std::string_view prefix) {
        const auto found = log.matching(prefix);
        return found.empty() ? std::string() : found.front();
    };
    EXPECT_TRUE(one("TRACE voxseg::inference::segmentation Segmentation model init ort_single_ms=")
                    .find(" ort_batched_ms=") != std::string::npos);
    const auto init = one("TRACE voxseg::inference::embedding::load::sessions Embedding model init ort_single_ms=");
    std::size_t at = 0;
    for (const char* field : {"ort_b64_ms=", "split_fbank_ms=", "split_fbank_b64_ms=", "split_tail_ms=", "split_tail_b32_ms=",
                              "split_tail_b64_ms=", "ort_multi_mask_ms=", "ort_multi_mask_b64_ms=", "total_ms="}) {
        // Each search starts where the previous field was found, so a field out of order is
        // missed. The leading space keeps a name from matching inside a longer one.
        const auto next = init.find(std::string(" ") + field, at);
        ASSERT_NE(next, std::string::npos) << field << " in " << init;
        at = next;
    }
    const auto stage = log.matching("DEBUG voxseg::pipeline");
    // Two recordings with four records each. The second set starts at index 4.
    ASSERT_EQ(stage.size(), 8u);
    // Eleven seconds hold full windows starting at 0 s and 1 s, plus a padded one.
    EXPECT_EQ(stage[0], "DEBUG voxseg::pipeline Segmentation complete windows=3");
    EXPECT_EQ(stage[1], "DEBUG voxseg::pipeline Embedding path selected path=Split");
    // The nine pairs fit into one batch of 64. The active count depends on the segmentation
    // result, so the comparison stops before it.
    EXPECT_EQ(stage[2].rfind("DEBUG voxseg::pipeline::types::extract Split embeddings complete (fbank+tail streaming) batches=1 active_items=", 0), 0u);
    EXPECT_TRUE(stage[2].ends_with(" total_items=9")) << stage[2];
    EXPECT_EQ(stage[3], "DEBUG voxseg::pipeline Embeddings complete chunks=3 speakers=3");
    // Too short for a window: the same records with zero counts.
    EXPECT_EQ(stage[4], "DEBUG voxseg::pipeline Segmentation complete windows=0");
    EXPECT_EQ(stage[6], "DEBUG voxseg::pipeline::types::extract Split embeddings complete (fbank+tail streaming) batches=0 active_items=0 total_items=0");
    EXPECT_EQ(stage[7], "DEBUG voxseg::pipeline Embeddings complete chunks=0 speakers=0");
}

// Sixty seconds of the three test speakers taking turns, through every embedding path.
TEST(InferenceStage, EveryPathEmbedsEachToneAlongItsDirectionAndThePathsAgree) {
    const auto samples = gen::tone_turns(60.0, 3.0);
    const std::vector<std::vector<std::string>> dirs = {
        {"b32", "split", "tail-b64"},                    // Split
        {"split", "multimask", "multimask-b64"},         // MultiMask
        {"b32", "b64"},                                  // Masked, whole network
        {"split", "tail-b3"},                            // Masked, per chunk
    };
    std::vector<voxseg::pipeline::InferenceOutput> outs;
    // Models and folder are released after each round; the outputs are moved into `outs` and stay
    // available for comparison.
    for (const auto& extras : dirs) {
        ModelDir d(extras);
        auto m = d.load();
        ASSERT_TRUE(m.has_value()) << m.error().message();
        auto out = voxseg::pipeline::infer_split(m->segmentation, m->embedding, voxseg::powerset::powerset_mapping(), samples);
        ASSERT_TRUE(out.has_value()) << out.error().message();
        outs.push_back(std::move(*out));
    }
    const auto& first = outs.front();
    ASSERT_EQ(first.segmentations.d0, 52u);  // 51 full windows and the padded one
    // Starts are rounded one by one: 3 / 0.016875 is about 177.8, so 178 and not 3 * 59 = 177.
    EXPECT_EQ(first.chunk_start_frames[3], 178u);
    std::size_t compared = 0;
    for (std::size_t c = 0; c < first.embeddings.d0; ++c)
        for (std::size_t s = 0; s < 3; ++s) {
            bool all = true;
            for (const auto& o : outs) {
                // The segmentation must be identical with and without the `b32` file; otherwise
                // the embeddings would rest on different masks.
                EXPECT_EQ(o.segmentations.data, first.segmentations.data);
                const auto row = o.embeddings.row(c, s);
                float active = 0;
                for (std::size_t f = 0; f < 589; ++f) active += o.segmentations.at(c, f, s);
                // NaN alone does not reveal a silent speaker, because the per-chunk path embeds
                // those as well. Counting active frames leaves them out for that path too.
                if (std::isnan(row[0]) || active < 10.0f) {
                    all = false;
                    continue;
                }
                // Local speaker s is expected to be tone s in every chunk, so the row can be
                // checked against a known direction and not just against the other paths.
                EXPECT_GE(voxseg_test::cosine(row, gen::tone_direction(static_cast<int>(s))), 0.9f) << c << "," << s;
            }
            if (!all) continue;
            ++compared;
            for (std::size_t p = 1; p < outs.size(); ++p)
                for (std::size_t i = 0; i < 256; ++i)
                    ASSERT_NEAR(outs[p].embeddings.row(c, s)[i], first.embeddings.row(c, s)[i], 1e-5)
                        << "path " << p << " pair " << c << "," << s;
        }
    // Guards against passing with nothing compared: of 52 * 3 = 156 pairs, more than 100 must have
    // been usable in all four outputs.
    EXPECT_GT(compared, 100u);
}

}  // namespace
