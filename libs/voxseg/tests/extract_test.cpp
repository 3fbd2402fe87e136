/*
 * Checks the small pure helpers behind embedding extraction with hand-computed numbers, without
 * loading a model. They cover the route from speaker activity to a mask: dropping overlapped
 * frames, choosing between the clean and the full mask, and recognizing silent speakers. Further
 * tests cover the sample-count text, names of batched model files, thread counts, filling one row
 * of a weights buffer, and the conversion from chunk numbers to output frames.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "voxseg/inference/embedding.hpp"
#include "voxseg/pipeline/extract.hpp"
#include "voxseg/pipeline/infer.hpp"

namespace {

namespace extract = voxseg::pipeline::types::extract;
namespace emb = voxseg::inference::embedding;
using voxseg::Array2;

// Only the number of active frames matters to the tests using this, so they are simply the first
// `n`; `n` must not exceed `frames`.
std::vector<float> active_frames(std::size_t n, std::size_t frames = 589) {
    std::vector<float> m(frames, 0.0f);
    for (std::size_t i = 0; i < n; ++i) m[i] = 1.0f;
    return m;
}

TEST(SpeakerMasks, CleanActivityDropsOverlappedFrames) {
    Array2 a(4, 3);
    a.data = {1, 0, 0, 1, 1, 0, 0, 0, 1, std::nanf(""), 0, 0};
    const auto clean = extract::clean_segmentation(a);
    EXPECT_EQ(clean.row(0)[0], 1.0f);
    EXPECT_EQ(std::vector<float>(clean.row(1).begin(), clean.row(1).end()), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(clean.row(2)[2], 1.0f);
    EXPECT_EQ(clean.row(3)[0], 0.0f);  // a NaN sum counts as overlapped
    // The column is read from the original activity, so the single active frame of speaker 2
    // appears whatever was cleaned.
    EXPECT_EQ(extract::collect_column(a, 2), (std::vector<float>{0, 0, 1, 0}));
    Array2 no_overlap(2, 3);
    no_overlap.data = {1, 0, 0, 0, 0, 1};
    EXPECT_EQ(extract::clean_segmentation(no_overlap).data, no_overlap.data);
    // An empty input keeps its column count, so later code can still select a speaker column.
    EXPECT_EQ(extract::clean_segmentation(Array2(0, 3)).cols, 3u);
}

// The threshold is ceil(frames * min_num_samples / chunk_samples), and the clean mask must have
// strictly more active frames than that. For 589 * 400 = 235600 and 160000 samples this gives 2,
// so 2 frames are refused and 3 accepted.
TEST(SpeakerMasks, CleanMaskNeedsMoreActiveFramesThanMinFrames) {
    struct Row {
        std::size_t clean_frames;
        std::uint64_t min_num_samples;
        std::size_t chunk_samples;
        bool clean;
    };
    const Row rows[] = {
        {2, 400, 160000, false}, {3, 400, 160000, true},    // min_frames = ceil(235600 / 160000) = 2
        {2, 400, 144000, false}, {3, 400, 144000, true},    // the padded last chunk: still 2
        {15, 4000, 160000, false}, {16, 4000, 160000, true},  // ceil(2356000 / 160000) = 15
        {300, 400, 0, false},                                // no audio: the full mask
        {589, 18446744073709551615ull, 160000, false},        // frames x min_num_samples does not wrap around
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.clean_frames << " " << r.min_num_samples << " " << r.chunk_samples);
        const auto clean = active_frames(r.clean_frames), full = active_frames(100);
        EXPECT_EQ(extract::choose_clean(clean, 589, r.min_num_samples, r.chunk_samples), r.clean);
        const auto pick = extract::chosen_mask(full, clean, r.min_num_samples, r.chunk_samples);
        // Comparing addresses proves which argument was picked, and that the result is a view of
        // it and not a copy. Both masks must therefore outlive the result.
        EXPECT_EQ(pick.data(), r.clean ? clean.data() : full.data());
    }
    // A speaker counts as silent below 10 active frames; exactly 10 is enough.
    EXPECT_TRUE(extract::is_silent(active_frames(9)));
    EXPECT_FALSE(extract::is_silent(active_frames(10)));
}

TEST(EmbeddingFiles, MinNumSamplesTextAndBatchedSiblings) {
    // Surrounding whitespace and a leading plus are accepted. Text that is not a whole number, or
    // one beyond the 64-bit maximum, falls back to 400.
    const std::pair<const char*, std::uint64_t> texts[] = {
        {" 640 \n", 640}, {"+12", 12}, {"-5", 400}, {"6 4", 400}, {"", 400}, {"+", 400},
        {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 400}, {"12a", 400}};
    for (const auto& [text, value] : texts) EXPECT_EQ(emb::parse_min_num_samples(text), value) << text;

    // The batch suffix goes in front of the final `.onnx`, so the dot in `3.0` does no harm. Paths
    // without that exact lowercase extension give no result.
    EXPECT_EQ(emb::batched_model_path("/m/segmentation-3.0.onnx", 32), std::filesystem::path("/m/segmentation-3.0-b32.onnx"));
    EXPECT_EQ(emb::batched_model_path("/m/wespeaker-voxceleb-resnet34.onnx", 64),
              std::filesystem::path("/m/wespeaker-voxceleb-resnet34-b64.onnx"));
    EXPECT_FALSE(emb::batched_model_path("/m/model", 64).has_value());
    EXPECT_FALSE(emb::batched_model_path("/m/model.ONNX", 64).has_value());
    EXPECT_FALSE(emb::batched_model_path("/m/nnx", 64).has_value());

    // The first argument is capped by the second, and the result is at least 1 even when the first
    // is 0.
    EXPECT_EQ(emb::intra_op_threads(16, 6), 6);
    EXPECT_EQ(emb::intra_op_threads(16, 4), 4);
    EXPECT_EQ(emb::intra_op_threads(2, 6), 2);
    EXPECT_EQ(emb::intra_op_threads(0, 6), 1);
}

TEST(EmbeddingBuffers, WeightsRowTakesTheFirst589ValuesAndZerosTheRest) {
    std::vector<float> buf(2 * 589, 9.0f);
    emb::write_weights_row(buf, 589, 1, std::vector<float>(600, 1.0f));
    EXPECT_EQ(std::count(buf.begin() + 589, buf.end(), 1.0f), 589);
    EXPECT_EQ(buf[0], 9.0f);  // other rows untouched
    // Writing a shorter row over the earlier ones shows that the remaining 89 values are cleared
    // and not left over from the previous use.
    emb::write_weights_row(buf, 589, 1, std::vector<float>(500, 2.0f));
    EXPECT_EQ(std::count(buf.begin() + 589, buf.begin() + 589 + 500, 2.0f), 500);
    EXPECT_EQ(std::count(buf.begin() + 589 + 500, buf.end(), 0.0f), 89);
}

// A frame lasts 0.016875 s and starts are rounded per chunk: 2 / 0.016875 is about 118.52, hence
// 119 and not twice 59. One chunk of 10 s gives 593 + 1 = 594 frames, while no chunks give 0.
TEST(FrameGrid, ChunkStartsAndRecordingLength) {
    EXPECT_EQ(voxseg::pipeline::chunk_start_frame(0, 1.0), 0u);
    EXPECT_EQ(voxseg::pipeline::chunk_start_frame(1, 1.0), 59u);
    EXPECT_EQ(voxseg::pipeline::chunk_start_frame(2, 1.0), 119u);
    EXPECT_EQ(voxseg::pipeline::chunk_start_frame(3, 1.0), 178u);
    EXPECT_EQ(voxseg::pipeline::num_frames(0, 1.0), 0u);
    EXPECT_EQ(voxseg::pipeline::num_frames(1, 1.0), 594u);
    EXPECT_EQ(voxseg::pipeline::num_frames(52, 1.0), static_cast<std::uint64_t>(std::llround(61 / 0.016875)) + 1);
}

}  // namespace
