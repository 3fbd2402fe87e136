/*
 * Runs groups of chunk and speaker pairs through the embedding model and writes each resulting
 * vector into the embeddings array at its chunk and speaker. There is one routine for precomputed
 * features with one mask per item, one for raw audio, and one for several masks per chunk. Each
 * writes only after its model call has succeeded, so a failed call leaves the array as it was.
 */
#include "voxseg/inference/batch.hpp"

#include <algorithm>

#include "model_output.hpp"

namespace voxseg::inference::embedding::batch {

namespace extract = pipeline::types::extract;

// Needs the tail_b64 session, because the model sizes these scratch buffers only when it is
// loaded. Items past SPLIT_BATCH are ignored, so the caller has to cut its list to that size.
onnxrt::Result<void> embed_split_batch(EmbeddingModel& model, std::span<const SplitItem> items,
                                       const std::vector<Array2>& features, Array3& embeddings) {
    const std::size_t n = std::min(items.size(), SPLIT_BATCH);
    auto& scratch = model.scratch();
    std::span<float> slots(scratch.split_features_b64), weights(scratch.split_weights_b64);
    auto slot = [&](std::size_t i) { return slots.subspan(i * FEATURE_SLOT, FEATURE_SLOT); };
    for (std::size_t i = 0; i < n; ++i) {
        // Consecutive items of one chunk copy the previous slot instead of the chunk's features again.
        if (i > 0 && items[i].feature_slot == items[i - 1].feature_slot) {
            // The previous slot already includes its zero padding, so a whole-slot copy is
            // complete.
            std::copy_n(slot(i - 1).begin(), FEATURE_SLOT, slot(i).begin());
        } else {
            const auto& f = features[items[i].feature_slot].data;
            const auto m = std::min(f.size(), FEATURE_SLOT);
            std::copy_n(f.begin(), m, slot(i).begin());
            std::fill(slot(i).begin() + static_cast<std::ptrdiff_t>(m), slot(i).end(), 0.0f);
        }
        write_weights_row(weights, WEIGHT_FRAMES, i, items[i].mask);
    }
    // The input shape is fixed at SPLIT_BATCH rows, so unused rows get zero weights in place of an
    // earlier batch's masks. Their outputs are not read below.
    std::fill(weights.begin() + static_cast<std::ptrdiff_t>(n * WEIGHT_FRAMES), weights.end(), 0.0f);
    const onnxrt::Input inputs[] = {
        {"fbank", slots, {static_cast<std::int64_t>(SPLIT_BATCH), static_cast<std::int64_t>(FBANK_FRAMES), static_cast<std::int64_t>(FBANK_BINS)}},
        {"weights", weights, {static_cast<std::int64_t>(SPLIT_BATCH), static_cast<std::int64_t>(WEIGHT_FRAMES)}}};
    auto out = model.sessions().tail_b64->run_first(inputs);
    if (!out) return std::unexpected(out.error());
    auto a = array_from(std::move(out->values), SPLIT_BATCH, DIM);
    if (!a) return std::unexpected(invalid_shape("primary tail batched output", a.error()));
    for (std::size_t i = 0; i < n; ++i) extract::write_embedding_row(embeddings, items[i].chunk, items[i].speaker, a->row(i));
    return {};
}

onnxrt::Result<void> embed_masked_batch(EmbeddingModel& model, std::span<const MaskedItem> items, Array3& embeddings) {
    std::vector<WaveformItem> triples;
    triples.reserve(items.size());
    // Order matters: row i of the result is written back to the chunk and speaker of item i.
    for (const auto& item : items) triples.push_back({item.audio, item.full_mask, item.clean_mask});
    auto result = model.embed_waveform_batch(triples);
    if (!result) return std::unexpected(result.error());
    for (std::size_t i = 0; i < items.size(); ++i)
        extract::write_embedding_row(embeddings, items[i].chunk, items[i].speaker, result->row(i));
    return {};
}

onnxrt::Result<void> embed_multi_mask_batch(EmbeddingModel& model, std::span<const Array2* const> features,
                                            std::span<const std::size_t> chunks,
                                            std::span<const std::vector<float>> masks, std::size_t speakers,
                                            Array3& embeddings) {
    auto result = model.embed_multi_mask(features, masks);
    if (!result) return std::unexpected(result.error());
    for (std::size_t k = 0; k < chunks.size(); ++k)
        for (std::size_t s = 0; s < speakers; ++s) {
            // Masks are laid out chunk by chunk: with 3 speakers, chunk position 2 and speaker 1
            // give row 7. The model's runs take three masks per chunk, so speakers has to be 3 for
            // the rows to line up.
            const std::size_t j = k * speakers + s;
            // The model caps how many chunks and masks it takes, so there may be fewer rows than
            // pairs; pairs beyond them are left unwritten.
            if (j >= result->rows || j >= masks.size()) continue;
            // Silent pairs were given zero masks; their rows stay NaN.
            if (std::any_of(masks[j].begin(), masks[j].end(), [](float v) { return v > 0.0f; }))
                extract::write_embedding_row(embeddings, chunks[k], s, result->row(j));
        }
    return {};
}

}  // namespace voxseg::inference::embedding::batch
