#pragma once
// The inference stage of a run: segmentation over the whole recording, decoding into local speaker
// activity, the frame position of every chunk, and one embedding per active (chunk, local speaker)
// pair along the embedding path the loaded sessions allow. Runs on the caller's thread.
#include <cstdint>
#include <span>
#include <vector>

#include "voxseg/array.hpp"
#include "voxseg/config.hpp"
#include "voxseg/inference/embedding.hpp"
#include "voxseg/inference/segmentation.hpp"

namespace voxseg::pipeline {

using inference::embedding::EmbeddingPath;

struct InferenceOutput {
    std::vector<std::uint64_t> chunk_start_frames;
    double step_seconds = 0;
    std::uint64_t step_samples = 0;
    std::uint64_t window_samples = 0;
    std::uint64_t num_frames = 0;
    Array3 segmentations;  // C x 589 x 3, 0.0/1.0
    Array3 embeddings;     // C x 3 x 256, NaN rows where no embedding was computed
};

// Frame grid of the recording: frames 0.016875 s apart.
std::uint64_t chunk_start_frame(std::size_t chunk, double step_seconds);
std::uint64_t num_frames(std::size_t chunks, double step_seconds);

// The embeddings of every non-silent (chunk, local speaker) pair of the stacked activity, along the
// path the embedding model's sessions allow: C x S x 256, NaN rows for pairs without an embedding.
std::expected<Array3, Error> extract_embeddings(inference::embedding::EmbeddingModel& embedding,
                                                const Array3& segmentations, std::span<const float> samples);

// Every failure is an `Ort` error carrying the failing step's message.
std::expected<InferenceOutput, Error> infer_split(inference::segmentation::SegmentationModel& segmentation,
                                                 inference::embedding::EmbeddingModel& embedding,
                                                 const Array2& mapping, std::span<const float> samples);

}  // namespace voxseg::pipeline
