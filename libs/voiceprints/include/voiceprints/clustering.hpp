#pragma once
// Clustering of voiceprint embeddings: seeded spherical k-means, a speaker-count estimate by mean
// silhouette, centroids, merging of clusters that match one reference voice, the match threshold.
// Deterministic: the same embeddings in the same order give the same labels.
#include <cstdint>
#include <span>
#include <vector>

namespace voiceprints {

using Embedding = std::vector<float>;

struct ReferenceVoice {
    std::uint32_t id = 0;
    Embedding vector;
};

// Σ a_i·b_i in single precision; 0 when the lengths differ.
float dot_score(std::span<const float> a, std::span<const float> b);
// TAMSU_VOICEPRINT_THRESHOLD when it parses whole as a float, else 0.62; read on every call.
float match_threshold();
std::vector<std::uint32_t> kmeans(std::span<const Embedding> embeddings, std::size_t k);
std::size_t estimate_clusters(std::span<const Embedding> embeddings);
// The largest k tried by estimate_clusters for a sample of m embeddings.
std::size_t estimate_k_max(std::size_t m);
// Labels must be below k; clusters without members give zero vectors.
std::vector<Embedding> centroids(std::span<const Embedding> embeddings, std::span<const std::uint32_t> labels,
                                 std::size_t k);
std::vector<std::uint32_t> merge_by_reference(std::span<const std::uint32_t> labels,
                                              std::span<const Embedding> embeddings,
                                              std::span<const ReferenceVoice> references, float threshold);
// Renumbers 0, 1, 2 … in order of first appearance.
std::vector<std::uint32_t> relabel_dense(std::span<const std::uint32_t> labels);

}  // namespace voiceprints
