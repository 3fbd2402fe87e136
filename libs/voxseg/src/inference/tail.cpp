// All local speakers of one chunk through the split model's tail.
#include <algorithm>

#include "model_output.hpp"
#include "voxseg/inference/embedding.hpp"
#include "voxseg/pipeline/extract.hpp"

namespace voxseg::inference::embedding {

namespace extract = pipeline::types::extract;

// Computes the fbank features once for the chunk and pairs them with one weight row per speaker;
// row s of the result belongs to column s of activity. The inputs are built in scratch_, a member,
// so two calls on the same object must not overlap.
onnxrt::Result<Array2> EmbeddingModel::embed_chunk_speakers(std::span<const float> audio, std::size_t chunk_samples,
                                                            const Array2& activity, const Array2& clean) {
    auto features = chunk_fbank(audio);
    if (!features) return std::unexpected(features.error());
    const std::size_t speakers = activity.cols;
    std::span<float> slots(scratch_.split_features), weights(scratch_.split_weights);
    const auto slot0 = slots.first(FEATURE_SLOT);
    // Longer features are cut to the slot, shorter ones are padded with zeros by load_slot0.
    const auto n = std::min(features->data.size(), FEATURE_SLOT);
    // Reads the same column of both matrices, so clean needs a column for each speaker in
    // activity.
    auto chosen = [&](std::size_t s) {
        const auto full = extract::collect_column(activity, s), cl = extract::collect_column(clean, s);
        const auto pick = extract::chosen_mask(full, cl, min_num_samples_, chunk_samples);
        return std::vector<float>(pick.begin(), pick.end());
    };
    auto load_slot0 = [&] {
        std::copy_n(features->data.begin(), n, slot0.begin());
        // The scratch buffer outlives the call, so without this fill a short chunk would see the
        // tail of an earlier chunk's features.
        std::fill(slot0.begin() + static_cast<std::ptrdiff_t>(n), slot0.end(), 0.0f);
    };
    // The batch session takes exactly three rows; other speaker counts, or a missing batch
    // session, go through the loop below, which needs sessions_.tail.
    if (speakers == 3 && sessions_.tail_b3) {
        load_slot0();
        // All three rows carry the same audio features; only the weights tell the speakers apart.
        std::copy(slot0.begin(), slot0.end(), slots.begin() + FEATURE_SLOT);
        std::copy(slot0.begin(), slot0.end(), slots.begin() + 2 * FEATURE_SLOT);
        for (std::size_t s = 0; s < 3; ++s) write_weights_row(weights, WEIGHT_FRAMES, s, chosen(s));
        const onnxrt::Input inputs[] = {
            {"fbank", slots, {3, static_cast<std::int64_t>(FBANK_FRAMES), static_cast<std::int64_t>(FBANK_BINS)}},
            {"weights", weights, {3, static_cast<std::int64_t>(WEIGHT_FRAMES)}}};
        auto out = sessions_.tail_b3->run_first(inputs);
        if (!out) return std::unexpected(out.error());
        auto a = array_from(std::move(out->values), 3, DIM);
        if (!a) return std::unexpected(invalid_shape("tail batch output", a.error()));
        return std::move(*a);
    }
    Array2 result(speakers, DIM);
    for (std::size_t s = 0; s < speakers; ++s) {
        load_slot0();
        // Each pass reuses weight row 0, so the output must be copied into the result before the
        // next speaker.
        write_weights_row(weights, WEIGHT_FRAMES, 0, chosen(s));
        const onnxrt::Input inputs[] = {
            {"fbank", slot0, {1, static_cast<std::int64_t>(FBANK_FRAMES), static_cast<std::int64_t>(FBANK_BINS)}},
            {"weights", weights.first(WEIGHT_FRAMES), {1, static_cast<std::int64_t>(WEIGHT_FRAMES)}}};
        auto out = sessions_.tail->run_first(inputs);
        if (!out) return std::unexpected(out.error());
        auto a = array_from(std::move(out->values), 1, DIM);
        if (!a) return std::unexpected(invalid_shape("tail output", a.error()));
        std::copy(a->data.begin(), a->data.end(), result.row(s).begin());
    }
    return result;
}

}  // namespace voxseg::inference::embedding
