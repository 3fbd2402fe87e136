#pragma once
// The clustering stage: AHC, PLDA projection and VBx over the training rows, one centroid per
// speaker whose prior survives, and the best assignment of every chunk's active local speakers to
// distinct centroids. Its result is `hard_clusters` (C x S, -2 for none).
#include <span>
#include <utility>
#include <vector>

#include "voxseg/array.hpp"
#include "voxseg/clustering/plda.hpp"
#include "voxseg/config.hpp"

namespace voxseg::pipeline::clustering {

inline constexpr std::int32_t NONE = -2;

Array2I cluster(const Array2& train_embeddings, const Array3& segmentations, const Array3& embeddings,
                const voxseg::clustering::plda::Plda& plda, const RunOptions& options);

// Depth-first search over `rows` (in order) for the injective assignment of `target` rows to columns
// with the largest total score (S x columns, row-major); ties keep the first found.
std::vector<std::pair<std::size_t, std::size_t>> best_assignment(const Array2& scores, std::span<const std::size_t> rows,
                                                                 std::size_t columns, std::size_t target);

// -2 wherever the local speaker has no activity in its chunk.
void mark_inactive(const Array3& segmentations, Array2I& hard_clusters);

// The vector over its Euclidean length; zeros when its squared length is exactly 0.
std::vector<float> l2_normalize(std::span<const float> v);

}  // namespace voxseg::pipeline::clustering
