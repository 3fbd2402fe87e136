/*
 * Runs the embedding stage on generated models and checks that its different execution paths give
 * the same vectors. The choice of extra model files in a `ModelDir` decides which path is taken.
 * Activity is crafted by hand, so the number of speaker pairs, and with it the expected runs per
 * session, can be worked out in advance. Each result is then compared with the whole network run
 * on one pair at a time, using separately loaded models. Further tests cover the filter bank
 * features, padding, and the errors raised by absent or misshapen model outputs.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "generated_models.hpp"
#include "voxseg/pipeline/extract.hpp"
#include "voxseg/pipeline/infer.hpp"
#include "voxseg/powerset.hpp"

namespace {

using voxseg::Array2;
using voxseg::Array3;
using voxseg_test::ModelDir;
namespace gen = voxseg_test::gen;
namespace extract = voxseg::pipeline::types::extract;

// Output frames per chunk, local speakers per chunk and values per embedding.
constexpr std::size_t F = 589, S = 3, D = 256;

std::vector<float> audio_for(std::size_t chunks) {
    // One window is 160000 samples and each further chunk starts 16000 later, so the audio ends
    // exactly with the last window: 22 chunks need 496000 samples, or 31 s.
    auto a = gen::tone_turns(static_cast<double>(160000 + (chunks - 1) * 16000) / 16000.0, 2.3);
    return a;
}

// Speaker s of every chunk active in frames [150 s, 150 s + frames), without overlap; `frames` of
// chunk 0's speakers 0 and 1 can be set apart to test the silent rule.
Array3 crafted_activity(std::size_t chunks, std::size_t first_pair_frames = 100, std::size_t second_pair_frames = 100) {
    Array3 seg(chunks, F, S);
    for (std::size_t c = 0; c < chunks; ++c)
        for (std::size_t s = 0; s < S; ++s) {
            std::size_t n = 100;
            if (c == 0 && s == 0) n = first_pair_frames;
            if (c == 0 && s == 1) n = second_pair_frames;
            // Speakers begin at frames 0, 150 and 300. Counts up to 150 therefore keep them apart,
            // and the clean activity equals the full one.
            for (std::size_t f = 150 * s; f < 150 * s + n; ++f) seg.data[(c * F + f) * S + s] = 1.0f;
        }
    return seg;
}

Array2 chunk_activity(const Array3& seg, std::size_t c) {
    Array2 a(F, S);
    // A chunk is one contiguous block of F * S values, so its frame-by-speaker table can be copied
    // in one go.
    std::copy_n(seg.data.begin() + static_cast<std::ptrdiff_t>(c * F * S), F * S, a.data.begin());
    return a;
}

// The whole network on one pair at a time: what every path must reproduce.
std::vector<float> reference(voxseg::inference::embedding::EmbeddingModel& model, const Array3& seg,
                             std::span<const float> samples, std::size_t c, std::size_t s) {
    // Cuts the chunk's window at its 16000-sample step; a window reaching past the end of the
    // audio is shortened to what is left.
    const auto audio = samples.subspan(c * 16000, std::min<std::size_t>(160000, samples.size() - c * 16000));
    const auto act = chunk_activity(seg, c);
    const auto full = extract::collect_column(act, s), clean = extract::collect_column(extract::clean_segmentation(act), s);
    // The mask is chosen from the real audio length with the model's own minimum, the same rule
    // that `chosen_mask` applies for the stage.
    auto row = model.embed_window(audio, extract::chosen_mask(full, clean, model.min_num_samples(), audio.size()));
    EXPECT_TRUE(row.has_value());
    // After a failure is recorded, a zero row of the right length lets the caller go on comparing
    // without reading an empty vector.
    return row.value_or(std::vector<float>(D, 0.0f));
}

// `silent_embedded` states what the tested path does with speakers below 10 active frames: true
// means they are embedded like others, false means their row must be entirely NaN. The fatal
// assertions leave only this helper, not the calling test.
void expect_rows_match_reference(const Array3& emb, const Array3& seg, std::span<const float> samples, bool silent_embedded) {
    // Without extras just the whole network is used here. Loading a separate copy also keeps these
    // runs out of the counters of the model under test.
    ModelDir ref_dir({});
    auto ref = ref_dir.load();
    ASSERT_TRUE(ref.has_value());
    for (std::size_t c = 0; c < seg.d0; ++c)
        for (std::size_t s = 0; s < S; ++s) {
            const auto row = emb.row(c, s);
            const bool silent = extract::is_silent(extract::collect_column(chunk_activity(seg, c), s));
            if (silent && !silent_embedded) {
                EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](float v) { return std::isnan(v); })) << c << "," << s;
                continue;
            }
            const auto want = reference(ref->embedding, seg, samples, c, s);
            for (std::size_t i = 0; i < D; ++i) ASSERT_NEAR(row[i], want[i], 1e-5) << "pair " << c << "," << s << " value " << i;
        }
}

// One table row: the extra model files, the crafted activity, and the path and session runs they
// must lead to.
struct Scenario {
    const char* name;
    std::vector<std::string> extras;
    std::size_t chunks;
    std::size_t first_pair_frames, second_pair_frames;
    std::string path;
    // Runs per session after the stage: {session name, runs}.
    std::vector<std::pair<std::string, std::uint64_t>> runs;
};

std::uint64_t runs_of(const voxseg::inference::embedding::EmbeddingSessions& s, const std::string& name) {
    // Both arrays must stay in the same order, since the index found in `names` selects the
    // session. The primary session is not optional and is handled apart.
    const std::optional<onnxrt::Session>* table[] = {&s.primary_b64, &s.tail, &s.tail_b3, &s.tail_b64, &s.multi_mask, &s.multi_mask_b64};
    const char* names[] = {"primary_b64", "tail", "tail_b3", "tail_b64", "multi_mask", "multi_mask_b64"};
    if (name == "primary") return s.primary.run_count();
    for (std::size_t i = 0; i < 6; ++i)
        if (name == names[i]) return *table[i] ? (*table[i])->run_count() : 0;
    // An absent session and an unknown name both give 0, so a misspelled name in the table fails
    // against its nonzero count.
    return 0;
}

// A partly filled batch still takes a batched run in the split path: 65 active pairs give 64 + 1,
// hence two. In the multi-mask path a plain run serves one chunk, so of 33 chunks 32 share the
// batched run and the last runs alone. With the whole network alone, 6 pairs minus 1 silent one
// make 5 runs.
TEST(EmbeddingPaths, BatchingAndTheSilentRuleOnEachPath) {
    const Scenario rows[] = {
        // 66 pairs: the 64th item is chunk 21's first speaker; its other two keep their features.
        {"split straddling at a chunk's first speaker", {"split", "tail-b64"}, 22, 100, 100, "Split", {{"tail_b64", 2}}},
        // 65 active pairs (chunk 0 speaker 0 is active 9 frames, speaker 1 exactly 10).
        {"split with 65 active pairs", {"split", "tail-b64"}, 22, 9, 10, "Split", {{"tail_b64", 2}}},
        {"multi-mask, 33 chunks in 2 runs", {"split", "multimask", "multimask-b64"}, 33, 9, 10, "MultiMask",
         {{"multi_mask_b64", 1}, {"multi_mask", 1}}},
        {"multi-mask without the batched tail", {"split", "multimask"}, 3, 9, 10, "MultiMask", {{"multi_mask", 3}}},
        // 130 active pairs: two batched runs of 64, then the last two one by one.
        {"whole network with the 64-item sibling", {"b64"}, 44, 9, 9, "Masked", {{"primary_b64", 2}, {"primary", 2}}},
        {"whole network alone", {}, 2, 9, 10, "Masked", {{"primary", 5}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ModelDir d(r.extras);
        auto m = d.load();
        ASSERT_TRUE(m.has_value()) << m.error().message();
        const auto seg = crafted_activity(r.chunks, r.first_pair_frames, r.second_pair_frames);
        const auto samples = audio_for(r.chunks);
        EXPECT_EQ(voxseg::inference::embedding::path_name(m->embedding.embedding_path()), r.path);
        auto emb = voxseg::pipeline::extract_embeddings(m->embedding, seg, samples);
        ASSERT_TRUE(emb.has_value()) << emb.error().message();
        ASSERT_EQ(emb->d0, r.chunks);
        for (const auto& [session, count] : r.runs) EXPECT_EQ(runs_of(m->embedding.sessions(), session), count) << session;
        expect_rows_match_reference(*emb, seg, samples, false);
    }
}

// Without a 64-item tail, the split models work chunk by chunk and embed silent speakers too. Two
// chunks take 2 runs of the three-item tail, or 2 * 3 = 6 runs of the single one.
TEST(EmbeddingPaths, PerChunkTailEmbedsEveryLocalSpeaker) {
    for (const auto& extras : {std::vector<std::string>{"split"}, std::vector<std::string>{"split", "tail-b3"}}) {
        SCOPED_TRACE(extras.size());
        ModelDir d(extras);
        auto m = d.load();
        ASSERT_TRUE(m.has_value());
        const auto seg = crafted_activity(2, 0, 9);  // chunk 0: one speaker never speaks, one is silent
        const auto samples = audio_for(2);
        auto emb = voxseg::pipeline::extract_embeddings(m->embedding, seg, samples);
        ASSERT_TRUE(emb.has_value()) << emb.error().message();
        EXPECT_EQ(runs_of(m->embedding.sessions(), extras.size() == 2 ? "tail_b3" : "tail"), extras.size() == 2 ? 2u : 6u);
        // Even the speaker with no active frame must get finite numbers, unlike on the paths that
        // skip silent speakers.
        for (float v : emb->data) ASSERT_FALSE(std::isnan(v));
        expect_rows_match_reference(*emb, seg, samples, true);
    }
}

// Long audio is cut to its first 160000 samples and short audio is zero-padded to that length, so
// the features have 998 rows of 80 values in each case.
TEST(FilterBank, PadsShortChunksAndUsesAtMostOneWindow) {
    ModelDir d({"split"});
    auto m = d.load();
    ASSERT_TRUE(m.has_value());
    auto& model = m->embedding;
    auto samples = gen::tone_turns(12.0, 1.0);
    std::vector<float> padded(160000, 0.0f);
    std::copy_n(samples.begin(), 1000, padded.begin());
    auto full = model.chunk_fbank(samples);  // longer than a window: its first 160000 samples
    ASSERT_TRUE(full.has_value()) << full.error().message;
    EXPECT_EQ(full->rows, 998u);
    EXPECT_EQ(full->cols, 80u);
    auto exact = model.chunk_fbank(std::span<const float>(samples).first(160000));
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(full->data, exact->data);
    // Calling this straight after a full window matters: samples left in a reused buffer would
    // make the result differ from the explicitly padded copy.
    auto short_chunk = model.chunk_fbank(std::span<const float>(samples).first(1000));  // right after a long one
    auto zero_padded = model.chunk_fbank(padded);
    ASSERT_TRUE(short_chunk.has_value() && zero_padded.has_value());
    EXPECT_EQ(short_chunk->rows, 998u);
    EXPECT_EQ(short_chunk->data, zero_padded->data);
}

TEST(FilterBank, ErrorsFromMissingOrMisshapenFilterBanks) {
    // A multi-mask tail without the filter bank takes the multi-mask path, which needs the features.
    ModelDir no_fbank({"multimask"});
    auto m = no_fbank.load();
    ASSERT_TRUE(m.has_value());
    const auto samples = audio_for(1);
    auto r = voxseg::pipeline::extract_embeddings(m->embedding, crafted_activity(1), samples);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, voxseg::Error::Kind::Ort);
    EXPECT_EQ(r.error().message(), "missing split fbank session");

    ModelDir doubled({"split", "tail-b64"});
    // Replaces the filter bank file after the folder was written and before the models are loaded,
    // so that loading succeeds and the wrong shape is noticed at the first run.
    ASSERT_TRUE(gen::write_model(doubled.dir / "wespeaker-fbank.onnx", {gen::Net::Fbank, 1, true}).has_value());
    auto d = doubled.load();
    ASSERT_TRUE(d.has_value());
    auto f = d->embedding.chunk_fbank(samples);
    ASSERT_FALSE(f.has_value());
    // Searching from position 0 and expecting 0 tests for a prefix; the rest of the runtime's text
    // is left open.
    EXPECT_EQ(f.error().message.rfind("chunk fbank output: invalid output shape: incompatible shape", 0), 0u) << f.error().message;
    auto stage = voxseg::pipeline::extract_embeddings(d->embedding, crafted_activity(1), samples);
    ASSERT_FALSE(stage.has_value());
    // The stage must hand on the feature error with its text unchanged.
    EXPECT_EQ(stage.error().message(), f.error().message);
}

// One chunk has just three pairs, yet they go through the 64-item tail, so its wrong output shape
// is reached. The message has to name the output that failed.
TEST(EmbeddingPaths, MisshapenBatchedOutputsFailWithTheirLabel) {
    ModelDir d({"split", "tail-b64"});
    ASSERT_TRUE(gen::write_model(d.dir / "wespeaker-voxceleb-resnet34-tail-b64.onnx", {gen::Net::Tail, 64, true}).has_value());
    auto m = d.load();
    ASSERT_TRUE(m.has_value());
    auto r = voxseg::pipeline::extract_embeddings(m->embedding, crafted_activity(1), audio_for(1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message().rfind("primary tail batched output: invalid output shape: incompatible shape", 0), 0u)
        << r.error().message();
}

}  // namespace
