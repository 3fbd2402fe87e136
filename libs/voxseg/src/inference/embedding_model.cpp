// The embedding model object: constants, reused buffers, and the whole network's runs.
#include <fmt/format.h>

#include <algorithm>

#include "logging/log.hpp"
#include "model_output.hpp"
#include "voxseg/inference/embedding.hpp"
#include "voxseg/pipeline/extract.hpp"

namespace voxseg::inference::embedding {
namespace {

namespace extract = pipeline::types::extract;
// Row count of the large batched runs. It picks the batched model file, sizes the buffers below,
// and is the exact item count that embed_waveform_batch needs to use that file.
constexpr std::size_t BATCH = 64;
constexpr std::string_view BATCH_LABEL = "primary batched embedding output";

std::int64_t i64(std::size_t v) { return static_cast<std::int64_t>(v); }

// Copies up to `count` values and zeroes the rest of the destination run.
void fill_row(std::span<float> dest, std::span<const float> src) {
    // A longer source is cut at the end of the destination. The zeros matter because these buffers
    // are reused, and a shorter input would otherwise leave an earlier run's values behind it.
    const auto n = std::min(dest.size(), src.size());
    std::copy_n(src.begin(), n, dest.begin());
    std::fill(dest.begin() + static_cast<std::ptrdiff_t>(n), dest.end(), 0.0f);
}

}  // namespace

// Row r starts at r * row_len and has to lie inside the buffer. Clearing is needed only when the
// lengths differ, since a full mask overwrites the whole row: with row_len 5, a mask of 3 values
// leaves two zeros, and a longer mask is cut.
void write_weights_row(std::span<float> buffer, std::size_t row_len, std::size_t row, std::span<const float> mask) {
    auto dest = buffer.subspan(row * row_len, row_len);
    if (mask.size() != row_len) std::fill(dest.begin(), dest.end(), 0.0f);
    std::copy_n(mask.begin(), std::min(mask.size(), row_len), dest.begin());
}

// Takes ownership of the sessions and prepares what later runs reuse. The embed methods write into
// these shared buffers, so calls on one model must not overlap.
onnxrt::Result<EmbeddingModel> EmbeddingModel::create(EmbeddingSessions sessions, const std::filesystem::path& model_path,
                                                      ExecutionProvider provider) {
    EmbeddingModel m(std::move(sessions));
    m.path_ = model_path;
    m.provider_ = provider;
    m.min_num_samples_ = read_min_num_samples(model_path);
    // Run options and a reusable output buffer are made only if the batched model file exists.
    // Failing to build the options fails the whole creation, while the result of adding the config
    // entry is ignored.
    if (auto b64 = batched_model_path(model_path, BATCH); b64 && model_file_exists(*b64)) {
        auto options = onnxrt::RunOptions::create();
        if (!options)
            return std::unexpected(step_error(fmt::format("{}: failed to build run options: {}", BATCH_LABEL, options.error().message)));
        (void)options->add_config_entry("disable_synchronize_execution_providers", "1");
        m.batch_run_.emplace(BatchRun{std::move(*options), std::vector<float>(BATCH * DIM, 0.0f)});
    }
    // Only the buffers of sessions that exist: the 64-window waveform batch alone is 40 MB.
    auto& s = m.scratch_;
    const auto& ss = m.sessions_;
    // These two are needed in every case, because the primary session is not optional and
    // embed_window always uses it.
    s.waveform.assign(WINDOW_SAMPLES, 0.0f);
    s.weights.assign(WEIGHT_FRAMES, 0.0f);
    if (ss.primary_b64) {
        s.waveform_batch.assign(BATCH * WINDOW_SAMPLES, 0.0f);
        s.weights_batch.assign(BATCH * WEIGHT_FRAMES, 0.0f);
    }
    if (ss.fbank) s.fbank_waveform.assign(WINDOW_SAMPLES, 0.0f);
    if (ss.tail) {
        s.split_features.assign(3 * FEATURE_SLOT, 0.0f);
        s.split_weights.assign(3 * WEIGHT_FRAMES, 0.0f);
    }
    if (ss.tail_b64) {
        s.split_features_b64.assign(BATCH * FEATURE_SLOT, 0.0f);
        s.split_weights_b64.assign(BATCH * WEIGHT_FRAMES, 0.0f);
    }
    // Room for 32 chunks with 3 masks each, hence 96 mask rows. embed_multi_mask relies on the
    // same numbers.
    if (ss.multi_mask) {
        s.multi_features.assign(32 * FEATURE_SLOT, 0.0f);
        s.multi_masks.assign(96 * WEIGHT_FRAMES, 0.0f);
    }
    return m;
}

// Sums the counters of the sessions that yield embeddings; the fbank session is left out because
// it only yields features. A batched run adds to the counter of its own session.
std::uint64_t EmbeddingModel::embedding_runs() const {
    std::uint64_t n = sessions_.primary.run_count();
    for (const auto* s : {&sessions_.primary_b64, &sessions_.tail, &sessions_.tail_b3, &sessions_.tail_b64,
                          &sessions_.multi_mask, &sessions_.multi_mask_b64})
        if (*s) n += (*s)->run_count();
    return n;
}

// Multi-mask wins whenever its session is loaded. The split path needs all three of its sessions,
// so if one is missing the choice falls back to masked, which needs only the primary session.
EmbeddingPath EmbeddingModel::embedding_path() const {
    EmbeddingPath path = EmbeddingPath::Masked;
    if (sessions_.multi_mask)
        path = EmbeddingPath::MultiMask;
    else if (sessions_.fbank && sessions_.tail && sessions_.tail_b64)
        path = EmbeddingPath::Split;
    logging::debug("voxseg::pipeline", "Embedding path selected path={}", path_name(path));
    return path;
}

onnxrt::Result<std::vector<float>> EmbeddingModel::embed_window(std::span<const float> samples, std::span<const float> mask) {
    fill_row(scratch_.waveform, samples.first(std::min(samples.size(), WINDOW_SAMPLES)));
    write_weights_row(scratch_.weights, WEIGHT_FRAMES, 0, mask);
    const onnxrt::Input inputs[] = {{"waveform", scratch_.waveform, {1, 1, i64(WINDOW_SAMPLES)}},
                                    {"weights", scratch_.weights, {1, i64(WEIGHT_FRAMES)}}};
    auto out = sessions_.primary.run_first(inputs);
    if (!out) return std::unexpected(out.error());
    auto a = array_from(std::move(out->values), 1, DIM);
    if (!a) return std::unexpected(invalid_shape("primary embedding output", a.error()));
    // The explicit move avoids copying the vector, as a member reached through a is not moved
    // implicitly on return.
    return std::move(a->data);
}

// Uses the batched session only for exactly 64 items. Any other count, such as 63, runs the
// primary session once per item. Row i of the result belongs to item i either way.
onnxrt::Result<Array2> EmbeddingModel::embed_waveform_batch(std::span<const WaveformItem> items) {
    std::vector<std::span<const float>> masks;
    // The mask is chosen from the full audio length, before the audio is cut to the window size.
    for (const auto& item : items)
        masks.push_back(extract::chosen_mask(item.full_mask, item.clean_mask, min_num_samples_, item.audio.size()));
    if (items.size() == BATCH && sessions_.primary_b64) {
        for (std::size_t i = 0; i < BATCH; ++i) {
            const auto audio = items[i].audio.first(std::min(items[i].audio.size(), WINDOW_SAMPLES));
            fill_row(std::span<float>(scratch_.waveform_batch).subspan(i * WINDOW_SAMPLES, WINDOW_SAMPLES), audio);
            write_weights_row(scratch_.weights_batch, WEIGHT_FRAMES, i, masks[i]);
        }
        const onnxrt::Input inputs[] = {{"waveform", scratch_.waveform_batch, {i64(BATCH), 1, i64(WINDOW_SAMPLES)}},
                                        {"weights", scratch_.weights_batch, {i64(BATCH), i64(WEIGHT_FRAMES)}}};
        std::vector<float> values;
        if (batch_run_) {
            auto ran = sessions_.primary_b64->run_into(inputs, {"output", batch_run_->output, {i64(BATCH), i64(DIM)}},
                                                       &batch_run_->options);
            if (!ran) return std::unexpected(ran.error());
            // A copy, not a move: the output buffer has to keep its size for the next run_into.
            values = batch_run_->output;
        } else {
            auto out = sessions_.primary_b64->run_first(inputs);
            if (!out) return std::unexpected(out.error());
            values = std::move(out->values);
        }
        // The count is checked before the resize, as resizing a short output would pad it with
        // zeros and hide the error. After it, the vector holds exactly the 64 x DIM values asked
        // for.
        if (auto ok = check_at_least(values.size(), BATCH, DIM); !ok) return std::unexpected(invalid_shape(BATCH_LABEL, ok.error()));
        values.resize(BATCH * DIM);
        return array_from(std::move(values), BATCH, DIM).value();
    }
    // The first window that fails ends the call, and rows already computed are dropped.
    Array2 result(items.size(), DIM);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto row = embed_window(items[i].audio, masks[i]);
        if (!row) return std::unexpected(row.error());
        std::copy(row->begin(), row->end(), result.row(i).begin());
    }
    return result;
}

// Needs the multi_mask session, since its buffers are sized only with it. Mask j belongs to chunk
// j / 3, and chunks past 32 or masks past 96 are ignored.
onnxrt::Result<Array2> EmbeddingModel::embed_multi_mask(std::span<const Array2* const> features,
                                                        std::span<const std::vector<float>> masks) {
    constexpr std::size_t CHUNKS = 32, ROWS = 96;
    const std::size_t k_count = std::min(features.size(), CHUNKS), m_count = std::min(masks.size(), ROWS);
    std::span<float> feats(scratch_.multi_features), rows(scratch_.multi_masks);
    for (std::size_t k = 0; k < k_count; ++k) fill_row(feats.subspan(k * FEATURE_SLOT, FEATURE_SLOT), features[k]->data);
    for (std::size_t j = 0; j < m_count; ++j) write_weights_row(rows, WEIGHT_FRAMES, j, masks[j]);
    // Clears what this call did not fill. With 32 chunks but 90 masks, rows 90 to 95 would
    // otherwise hold masks of an earlier call.
    std::fill(feats.begin() + static_cast<std::ptrdiff_t>(k_count * FEATURE_SLOT), feats.end(), 0.0f);
    std::fill(rows.begin() + static_cast<std::ptrdiff_t>(m_count * WEIGHT_FRAMES), rows.end(), 0.0f);
    if (k_count == CHUNKS && sessions_.multi_mask_b64) {
        const onnxrt::Input inputs[] = {{"fbank", feats, {i64(CHUNKS), i64(FBANK_FRAMES), i64(FBANK_BINS)}},
                                        {"masks", rows, {i64(ROWS), i64(WEIGHT_FRAMES)}}};
        auto out = sessions_.multi_mask_b64->run_first(inputs);
        if (!out) return std::unexpected(out.error());
        auto a = array_from(std::move(out->values), ROWS, DIM);
        if (!a) return std::unexpected(invalid_shape("multi-mask batched output", a.error()));
        // Drops the padding rows, so 90 masks give 90 rows. rows and data have to shrink together
        // to stay consistent.
        a->rows = m_count;
        a->data.resize(m_count * DIM);
        return std::move(*a);
    }
    Array2 result(3 * k_count, DIM);
    for (std::size_t k = 0; k < k_count; ++k) {
        // Chunk k takes mask rows 3k to 3k + 2 and fills the same result rows: chunk 2 uses rows 6
        // to 8.
        const onnxrt::Input inputs[] = {{"fbank", feats.subspan(k * FEATURE_SLOT, FEATURE_SLOT), {1, i64(FBANK_FRAMES), i64(FBANK_BINS)}},
                                        {"masks", rows.subspan(3 * k * WEIGHT_FRAMES, 3 * WEIGHT_FRAMES), {3, i64(WEIGHT_FRAMES)}}};
        auto out = sessions_.multi_mask->run_first(inputs);
        if (!out) return std::unexpected(out.error());
        if (auto ok = check_at_least(out->values.size(), 3, DIM); !ok)
            return std::unexpected(invalid_shape("multi-mask output", ok.error()));
        std::copy_n(out->values.begin(), 3 * DIM, result.row(3 * k).begin());
    }
    // The smaller count wins: 10 chunks with 28 masks give 28 rows, and with 40 masks give 30.
    result.rows = std::min(result.rows, m_count);
    result.data.resize(result.rows * DIM);
    return result;
}

}  // namespace voxseg::inference::embedding
