#pragma once
// Global speaker activity over the whole recording: each chunk's local activity added into the
// frames it covers under its global speakers, and the per-frame choice of the most active speakers.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "voxseg/array.hpp"

namespace voxseg::reconstruct {

// num_frames x K' aggregated activity, K' = max(1 + largest global speaker, largest count).
Array2 reconstruct(const Array3& segmentations, const Array2I& hard_clusters, std::span<const std::uint64_t> chunk_start_frames,
                   std::uint64_t num_frames, std::span<const std::uint64_t> speaker_count);

// 1.0 in the `speaker_count[g]` most active columns of every frame. With a tolerance, near-equal
// activations prefer the columns selected in the previous frame.
Array2 select_speakers(const Array2& activations, std::span<const std::uint64_t> speaker_count, std::optional<float> tolerance);

}  // namespace voxseg::reconstruct
