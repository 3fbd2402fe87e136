#pragma once
// Speaker masks of a (chunk, local speaker) pair, the silent-pair and mask-choice rules, the work
// items of the embedding paths and the chunk embedding array they fill.
#include <cstdint>
#include <span>
#include <vector>

#include "voxseg/array.hpp"

namespace voxseg::pipeline::types::extract {

// Pairs active in fewer frames than this get no embedding on the batched paths.
inline constexpr float MIN_ACTIVE_FRAMES = 10.0f;

// The activity with every overlapped frame (row sum not below 2.0, or NaN) zeroed.
Array2 clean_segmentation(const Array2& activity);
// Column `col` as a new contiguous list.
std::vector<float> collect_column(const Array2& activity, std::size_t col);
float mask_sum(std::span<const float> mask);
bool is_silent(std::span<const float> full_mask);
// min_frames = ceil(frames x min_num_samples / chunk_samples); the clean mask when its sum exceeds it.
bool choose_clean(std::span<const float> clean_mask, std::size_t frames, std::uint64_t min_num_samples,
                  std::size_t chunk_samples);
std::span<const float> chosen_mask(std::span<const float> full_mask, std::span<const float> clean_mask,
                                   std::uint64_t min_num_samples, std::size_t chunk_samples);
void write_embedding_row(Array3& embeddings, std::size_t chunk, std::size_t speaker, std::span<const float> values);

struct SplitItem {
    std::vector<float> mask;
    std::uint64_t chunk = 0;
    std::uint64_t speaker = 0;
    std::size_t feature_slot = 0;  // position of the chunk's features in the pending list
};

struct MaskedItem {
    std::vector<float> full_mask;
    std::vector<float> clean_mask;
    std::span<const float> audio;
    std::uint64_t chunk = 0;
    std::uint64_t speaker = 0;
};

}  // namespace voxseg::pipeline::types::extract
