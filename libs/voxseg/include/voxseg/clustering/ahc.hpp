#pragma once
// Agglomerative pre-clustering of the training embeddings: centroid linkage on the Euclidean distances
// of the length-normalised rows, cut where a node's height reaches the threshold.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "voxseg/array.hpp"

namespace voxseg::clustering::ahc {

inline constexpr std::uint64_t NO_LABEL = std::numeric_limits<std::uint64_t>::max();

// One merge: clusters `first` < `second` (rows are 0..n-1, step i makes n+i).
struct Step {
    std::size_t first = 0, second = 0;
    float dissimilarity = 0;
    std::size_t size = 0;
    bool operator==(const Step&) const = default;
};

// Condensed Euclidean distances of the rows after length normalisation, squared, as the linkage
// takes them: pair (i < j) at i(2n-i-1)/2 + (j-i-1). Each pair sums its components in order.
std::vector<double> squared_distances(const Array2& train);

// Centroid linkage over condensed squared distances of n observations (the list is overwritten).
// Merges the closest pair at every step, updating distances by Lance-Williams, and keeps candidate
// nearest neighbours instead of rescanning all pairs. Dissimilarities are the square roots.
std::vector<Step> linkage_centroid(std::vector<double>& squared, std::size_t n);

// n labels numbered 0..K-1 in depth-first order from the root.
std::vector<std::uint64_t> cluster(const Array2& train, float threshold);

void label_subtree(std::size_t node, std::size_t n, const std::vector<Step>& steps, std::vector<std::uint64_t>& labels,
                   std::uint64_t label);
void cut(std::size_t node, std::size_t n, float threshold, const std::vector<Step>& steps, const std::vector<float>& heights,
         std::vector<std::uint64_t>& labels, std::uint64_t& next_label);

}  // namespace voxseg::clustering::ahc
