/*
 * Chooses, for one speaker in one chunk, which frames an embedding is computed from. Activity is
 * first stripped of overlapped frames, then both versions are cut into speaker columns. The
 * stripped column is preferred if it keeps enough frames; otherwise the full one is used. A
 * separate sum test lets callers treat near-silent speakers differently before that choice.
 */
#include "voxseg/pipeline/extract.hpp"

#include <algorithm>

namespace voxseg::pipeline::types::extract {

Array2 clean_segmentation(const Array2& activity) {
    Array2 out(activity.rows, activity.cols);
    for (std::size_t f = 0; f < activity.rows; ++f) {
        const auto row = activity.row(f);
        float sum = 0.0f;
        for (float v : row) sum += v;
        if (sum < 2.0f) std::copy(row.begin(), row.end(), out.row(f).begin());  // NaN fails the test: overlapped
    }
    return out;
}

std::vector<float> collect_column(const Array2& activity, std::size_t col) {
    std::vector<float> out(activity.rows);
    for (std::size_t f = 0; f < activity.rows; ++f) out[f] = activity.at(f, col);
    return out;
}

float mask_sum(std::span<const float> mask) {
    float sum = 0.0f;
    for (float v : mask) sum += v;
    return sum;
}

bool is_silent(std::span<const float> full_mask) { return mask_sum(full_mask) < MIN_ACTIVE_FRAMES; }

// Scales the sample minimum to mask frames and rounds up. With 589 frames, a minimum of 400 and
// 160000 samples, 235600 / 160000 gives 2, so the clean mask must sum to more than 2.
bool choose_clean(std::span<const float> clean_mask, std::size_t frames, std::uint64_t min_num_samples,
                  std::size_t chunk_samples) {
    if (chunk_samples == 0) return false;
    // Wide enough that a huge min_num_samples cannot wrap around.
    const unsigned __int128 product = static_cast<unsigned __int128>(frames) * min_num_samples;
    const unsigned __int128 min_frames = product / chunk_samples + (product % chunk_samples != 0 ? 1 : 0);
    return mask_sum(clean_mask) > static_cast<float>(min_frames);
}

std::span<const float> chosen_mask(std::span<const float> full_mask, std::span<const float> clean_mask,
                                   std::uint64_t min_num_samples, std::size_t chunk_samples) {
    // The result is a view of one argument, so its storage must outlive the use.
    return choose_clean(clean_mask, full_mask.size(), min_num_samples, chunk_samples) ? clean_mask : full_mask;
}

void write_embedding_row(Array3& embeddings, std::size_t chunk, std::size_t speaker, std::span<const float> values) {
    auto row = embeddings.row(chunk, speaker);
    std::copy_n(values.begin(), std::min(values.size(), row.size()), row.begin());
}

}  // namespace voxseg::pipeline::types::extract
