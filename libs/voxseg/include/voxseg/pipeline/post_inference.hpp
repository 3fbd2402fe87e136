#pragma once
// Post-inference: per-frame speaker counts, the training set, clustering, reconstruction, per-frame
// selection, the optional binarize pass and the speaker turns. No error outcome.
#include <cstdint>
#include <vector>

#include "voxseg/array.hpp"
#include "voxseg/clustering/plda.hpp"
#include "voxseg/config.hpp"
#include "voxseg/pipeline/infer.hpp"
#include "voxseg/segment.hpp"

namespace voxseg::pipeline {

struct DiarizationResult {
    std::vector<std::uint64_t> speaker_count;  // per output frame
    std::vector<segment::SpeakerSegment> segments;
    Array3 segmentations;  // moved in from the inference output
    Array3 embeddings;     // moved in from the inference output
    Array2I hard_clusters;
    Array2 activations;    // num_frames x speakers, 1.0/0.0
};

}  // namespace voxseg::pipeline

namespace voxseg::pipeline::post_inference {

// Mean local-speaker count of the chunks covering each frame, rounded with halves to even.
std::vector<std::uint64_t> speaker_count(const Array3& segmentations, const std::vector<std::uint64_t>& chunk_start_frames,
                                         std::uint64_t num_frames);
// The count of one frame's mean activity (32-bit), halves (within 1e-6) to even; negative and NaN give 0.
std::uint64_t round_count(float mean);
// Rows of the pairs with at least 0.2 x F clean (single-speaker) active frames and a finite embedding,
// in chunk, then local-speaker order.
Array2 training_set(const Array3& segmentations, const Array3& embeddings);

DiarizationResult post_inference(InferenceOutput output, const RunOptions& options, const voxseg::clustering::plda::Plda& plda);

}  // namespace voxseg::pipeline::post_inference
