#pragma once
// The batch operations of the embedding paths: each runs the model and writes one embedding row per
// non-silent (chunk, local speaker) pair; a failure stops at once with rows already written kept.
#include <span>
#include <vector>

#include "voxseg/inference/embedding.hpp"
#include "voxseg/pipeline/extract.hpp"

namespace voxseg::inference::embedding::batch {

using pipeline::types::extract::MaskedItem;
using pipeline::types::extract::SplitItem;

inline constexpr std::size_t SPLIT_BATCH = 64;
inline constexpr std::size_t MASKED_BATCH = 64;
inline constexpr std::size_t MULTI_MASK_BATCH = 32;

// One run of the 64-item tail over 1..64 items.
onnxrt::Result<void> embed_split_batch(EmbeddingModel& model, std::span<const SplitItem> items,
                                       const std::vector<Array2>& features, Array3& embeddings);
onnxrt::Result<void> embed_masked_batch(EmbeddingModel& model, std::span<const MaskedItem> items, Array3& embeddings);
onnxrt::Result<void> embed_multi_mask_batch(EmbeddingModel& model, std::span<const Array2* const> features,
                                            std::span<const std::size_t> chunks,
                                            std::span<const std::vector<float>> masks, std::size_t speakers,
                                            Array3& embeddings);

}  // namespace voxseg::inference::embedding::batch
