// The inference stage: segmentation, decoding, the frame grid, and the three embedding paths.
#include "voxseg/pipeline/infer.hpp"

#include <cmath>
#include <limits>

#include "logging/log.hpp"
#include "voxseg/inference/batch.hpp"
#include "voxseg/pipeline/extract.hpp"
#include "voxseg/powerset.hpp"

namespace voxseg::pipeline {
namespace {

namespace extract = types::extract;
namespace batch = inference::embedding::batch;
using inference::embedding::EmbeddingModel;

constexpr double FRAME_STEP = 0.016875;
constexpr double HALF_FRAME = 0.03096875;
constexpr double CHUNK_SECONDS = 10.0;
constexpr std::string_view TARGET = "voxseg::pipeline";
constexpr std::string_view EXTRACT_TARGET = "voxseg::pipeline::types::extract";

// Nearest integer, halves away from zero, saturating into u64.
std::uint64_t nearest_u64(double x) {
    const double r = std::round(x);
    // The negated test also catches NaN, which would otherwise reach the integer cast.
    if (!(r > 0)) return 0;
    // The bound is 2^64: casting a double that large to u64 is undefined, so it is saturated
    // first.
    if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

// Copies one chunk out of the flat array, where chunk c occupies d1 * d2 consecutive values from c
// * d1 * d2. The caller must keep c below d0.
Array2 chunk_activity(const Array3& seg, std::size_t c) {
    Array2 a(seg.d1, seg.d2);
    std::copy_n(seg.data.begin() + static_cast<std::ptrdiff_t>(c * seg.d1 * seg.d2), seg.d1 * seg.d2, a.data.begin());
    return a;
}

// Maps a chunk index to its stretch of the recording without copying, so the samples must outlive
// every view handed out. With a step of 16000, a window of 160000 and 200000 samples, chunk 3
// starts at 48000 and holds only 152000 samples.
struct Chunks {
    std::span<const float> samples;
    std::uint64_t step, window;
    std::span<const float> audio(std::size_t c) const {
        // Clamping the start keeps subspan within bounds: a chunk that would begin past the end
        // gets an empty view.
        const auto begin = std::min<std::size_t>(c * step, samples.size());
        return samples.subspan(begin, std::min<std::size_t>(window, samples.size() - begin));
    }
};

using Stage = onnxrt::Result<void>;

// Runs each chunk's features once against one mask per speaker. Chunks gather until the batch
// limit is reached, then flush() embeds them together; without the batched session the limit is 1.
// The three lists grow in step, so the masks of the chunk at batch position i start at i *
// speakers.
Stage multi_mask_path(EmbeddingModel& model, const Array3& seg, const Chunks& chunks, Array3& emb) {
    const std::size_t count = seg.d0, speakers = seg.d2;
    const std::size_t limit = model.sessions().multi_mask_b64 ? batch::MULTI_MASK_BATCH : 1;
    std::vector<Array2> features;
    std::vector<std::size_t> indices;
    std::vector<std::vector<float>> masks;
    std::uint64_t batches = 0;
    auto flush = [&]() -> Stage {
        // The pointers are taken only now because features may reallocate while chunks are still
        // being added, which would leave earlier pointers dangling.
        std::vector<const Array2*> views;
        for (const auto& f : features) views.push_back(&f);
        auto r = batch::embed_multi_mask_batch(model, views, indices, masks, speakers, emb);
        if (!r) return r;
        ++batches;
        features.clear(), indices.clear(), masks.clear();
        return {};
    };
    for (std::size_t c = 0; c < count; ++c) {
        const auto audio = chunks.audio(c);
        auto f = model.chunk_fbank(audio);
        if (!f) return std::unexpected(f.error());
        features.push_back(std::move(*f));
        indices.push_back(c);
        const auto activity = chunk_activity(seg, c);
        const auto clean = extract::clean_segmentation(activity);
        for (std::size_t s = 0; s < speakers; ++s) {
            const auto full = extract::collect_column(activity, s);
            if (extract::is_silent(full)) {
                // A silent speaker still takes up a slot. Skipping it would shift every later mask
                // in the batch onto the wrong speaker.
                masks.emplace_back(full.size(), 0.0f);
                continue;
            }
            const auto cl = extract::collect_column(clean, s);
            const auto pick = extract::chosen_mask(full, cl, model.min_num_samples(), audio.size());
            // Copied because pick views full or cl, and both end with this iteration.
            masks.emplace_back(pick.begin(), pick.end());
        }
        if (features.size() == limit)
            if (auto r = flush(); !r) return r;
    }
    // Embeds the last chunks when their number is not a multiple of the limit.
    if (!features.empty())
        if (auto r = flush(); !r) return r;
    logging::debug(EXTRACT_TARGET, "Multi-mask embeddings complete batches={} total_chunks={}", batches, count);
    return {};
}

// Computes features once per chunk and batches the active speakers across chunk borders. Each item
// stores its mask, its chunk and speaker for placing the result, and an index into features.
// Silent speakers add no item, so their rows keep the fill value set by extract_embeddings.
Stage split_path(EmbeddingModel& model, const Array3& seg, const Chunks& chunks, Array3& emb) {
    const std::size_t count = seg.d0, speakers = seg.d2;
    std::vector<Array2> features;  // features of the chunks the pending items refer to, plus the current one
    std::vector<extract::SplitItem> items;
    std::uint64_t batches = 0, active = 0;
    for (std::size_t c = 0; c < count; ++c) {
        const auto audio = chunks.audio(c);
        auto f = model.chunk_fbank(audio);
        if (!f) return std::unexpected(f.error());
        features.push_back(std::move(*f));
        // Position of this chunk's features, which every item of the chunk records. It must be
        // updated whenever the vector is compacted.
        std::size_t p = features.size() - 1;
        const auto activity = chunk_activity(seg, c);
        const auto clean = extract::clean_segmentation(activity);
        for (std::size_t s = 0; s < speakers; ++s) {
            const auto full = extract::collect_column(activity, s);
            if (extract::is_silent(full)) continue;
            const auto cl = extract::collect_column(clean, s);
            const auto pick = extract::chosen_mask(full, cl, model.min_num_samples(), audio.size());
            items.push_back({std::vector<float>(pick.begin(), pick.end()), c, s, p});
            ++active;
            if (items.size() == batch::SPLIT_BATCH) {
                // Items refer to features by index, so the batch has to be embedded before either
                // list is cleared.
                if (auto r = batch::embed_split_batch(model, items, features, emb); !r) return r;
                ++batches;
                items.clear();
                // Keep only this chunk's features when its later speakers still need them.
                if (s + 1 == speakers) {
                    features.clear();
                } else {
                    // A batch may fill in the middle of a chunk. If, say, the 32nd item completes
                    // it and all 3 speakers are active, that item is chunk 10, speaker 1, and
                    // speaker 2 still needs the same features. They are moved out before the clear
                    // destroys them, then put back at index 0, hence p = 0.
                    Array2 current = std::move(features[p]);
                    features.clear();
                    features.push_back(std::move(current));
                    p = 0;
                }
            }
        }
    }
    if (!items.empty()) {
        if (auto r = batch::embed_split_batch(model, items, features, emb); !r) return r;
        ++batches;
    }
    logging::debug(EXTRACT_TARGET, "Split embeddings complete (fbank+tail streaming) batches={} active_items={} total_items={}",
                   batches, active, speakers * count);
    return {};
}

// Hands the model a whole chunk with both its full and its overlap-free activity, and gets back
// one row per speaker. No silence test is made here, unlike in the other paths. The loop is
// bounded by both the returned rows and the speakers in the segmentation.
Stage masked_chunk_path(EmbeddingModel& model, const Array3& seg, const Chunks& chunks, Array3& emb) {
    for (std::size_t c = 0; c < seg.d0; ++c) {
        const auto audio = chunks.audio(c);
        const auto activity = chunk_activity(seg, c);
        auto rows = model.embed_chunk_speakers(audio, audio.size(), activity, extract::clean_segmentation(activity));
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t s = 0; s < rows->rows && s < seg.d2; ++s) extract::write_embedding_row(emb, c, s, rows->row(s));
    }
    return {};
}

// Queues one item per active speaker, each carrying both masks and a view of its chunk's audio.
// The batch call is made only with exactly limit items, or with one.
Stage masked_whole_path(EmbeddingModel& model, const Array3& seg, const Chunks& chunks, Array3& emb) {
    const std::size_t limit = model.sessions().primary_b64 ? batch::MASKED_BATCH : 1;
    std::vector<extract::MaskedItem> items;
    for (std::size_t c = 0; c < seg.d0; ++c) {
        const auto activity = chunk_activity(seg, c);
        const auto clean = extract::clean_segmentation(activity);
        for (std::size_t s = 0; s < seg.d2; ++s) {
            auto full = extract::collect_column(activity, s);
            if (extract::is_silent(full)) continue;
            items.push_back({std::move(full), extract::collect_column(clean, s), chunks.audio(c), c, s});
            if (items.size() == limit) {
                if (auto r = batch::embed_masked_batch(model, items, emb); !r) return r;
                items.clear();
            }
        }
    }
    // Leftover items, fewer than limit, go through one at a time rather than as a short batch.
    // With a limit of 1 nothing is left here.
    for (const auto& item : items)
        if (auto r = batch::embed_masked_batch(model, {&item, 1}, emb); !r) return r;
    return {};
}

}  // namespace

// With a step of 1 second, chunk 1 gives 1 / 0.016875 = 59.26, so frame 59, and chunk 2 gives
// 118.52, so frame 119. Adding and subtracting HALF_FRAME cancels on paper, but each operation
// rounds, so removing the pair could change the last bits and move a result lying near a half.
std::uint64_t chunk_start_frame(std::size_t chunk, double step_seconds) {
    return nearest_u64(((static_cast<double>(chunk) * step_seconds) + HALF_FRAME + (-HALF_FRAME)) / FRAME_STEP);
}

// The frame nearest the end of the last chunk, plus one to turn an index into a count. One chunk
// gives 10 / 0.016875 = 592.59, so 593 + 1 = 594. Zero chunks must return early because chunks - 1
// would wrap.
std::uint64_t num_frames(std::size_t chunks, double step_seconds) {
    if (chunks == 0) return 0;
    return nearest_u64(((static_cast<double>(chunks - 1) * step_seconds + CHUNK_SECONDS + HALF_FRAME + (-HALF_FRAME)) /
                        FRAME_STEP)) +
           1;
}

std::expected<Array3, Error> extract_embeddings(EmbeddingModel& embedding, const Array3& segmentations,
                                                std::span<const float> samples) {
    const auto path = embedding.embedding_path();
    // NaN marks rows that no path writes. training_set later drops rows that are not finite, so a
    // skipped speaker cannot enter the clustering data.
    Array3 emb(segmentations.d0, segmentations.d2, inference::embedding::DIM, std::numeric_limits<float>::quiet_NaN());
    const Chunks chunks{samples, inference::segmentation::STEP_SAMPLES, inference::segmentation::WINDOW_SAMPLES};
    Stage ran;
    switch (path) {
        case EmbeddingPath::MultiMask: ran = multi_mask_path(embedding, segmentations, chunks, emb); break;
        case EmbeddingPath::Split: ran = split_path(embedding, segmentations, chunks, emb); break;
        case EmbeddingPath::Masked:
            // The per-chunk route needs both sessions; if either is absent, the masked path falls
            // back to whole-item batches.
            ran = embedding.sessions().fbank && embedding.sessions().tail
                      ? masked_chunk_path(embedding, segmentations, chunks, emb)
                      : masked_whole_path(embedding, segmentations, chunks, emb);
            break;
    }
    if (!ran) return std::unexpected(Error::run(ran.error()));
    return emb;
}

// Segments every window first, decodes the scores to per-speaker activity, derives the frame grid,
// and only then extracts embeddings, which need the decoded activity. With no windows the
// segmentation stays empty and the grid has zero frames.
std::expected<InferenceOutput, Error> infer_split(inference::segmentation::SegmentationModel& segmentation,
                                                 EmbeddingModel& embedding, const Array2& mapping,
                                                 std::span<const float> samples) {
    namespace seg_ns = inference::segmentation;
    auto scores = segmentation.run_all_windows(samples);
    if (!scores) return std::unexpected(Error::run(scores.error()));
    const std::size_t count = scores->size();
    logging::debug(TARGET, "Segmentation complete windows={}", count);

    InferenceOutput out;
    // The first window is decoded ahead of the loop because its shape sizes the output array; the
    // loop then reuses it instead of decoding it twice.
    if (count > 0) {
        // Each window's scores are released once decoded.
        auto first = powerset::powerset_to_multilabel((*scores)[0], mapping);
        out.segmentations = Array3(count, first.rows, first.cols);
        for (std::size_t c = 0; c < count; ++c) {
            const auto decoded = c == 0 ? std::move(first) : powerset::powerset_to_multilabel((*scores)[c], mapping);
            (*scores)[c] = Array2();
            // Caps the copy at one chunk's block, so a window that decodes to more values than the
            // first cannot spill into the next chunk.
            const auto n = std::min(decoded.data.size(), out.segmentations.d1 * out.segmentations.d2);
            std::copy_n(decoded.data.begin(), n,
                        out.segmentations.data.begin() + static_cast<std::ptrdiff_t>(c * out.segmentations.d1 * out.segmentations.d2));
        }
    }
    scores->clear();
    scores->shrink_to_fit();

    out.step_samples = seg_ns::STEP_SAMPLES;
    out.window_samples = seg_ns::WINDOW_SAMPLES;
    out.step_seconds = static_cast<double>(seg_ns::STEP_SAMPLES) / static_cast<double>(seg_ns::SAMPLE_RATE);
    for (std::size_t c = 0; c < count; ++c) out.chunk_start_frames.push_back(chunk_start_frame(c, out.step_seconds));
    out.num_frames = num_frames(count, out.step_seconds);

    auto embeddings = extract_embeddings(embedding, out.segmentations, samples);
    if (!embeddings) return std::unexpected(embeddings.error());
    out.embeddings = std::move(*embeddings);
    const std::size_t speakers = out.segmentations.d2;
    logging::debug(TARGET, "Embeddings complete chunks={} speakers={}", count, speakers);
    return out;
}

}  // namespace voxseg::pipeline
