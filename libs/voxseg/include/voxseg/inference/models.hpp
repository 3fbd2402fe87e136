#pragma once
// Both model families of a diarization run, loaded from their files.
#include <filesystem>

#include "voxseg/config.hpp"
#include "voxseg/inference/embedding.hpp"
#include "voxseg/inference/segmentation.hpp"

namespace voxseg::inference {

struct Models {
    segmentation::SegmentationModel segmentation;
    embedding::EmbeddingModel embedding;
};

// Refuses providers other than cpu first; then the segmentation file (and its -b32 sibling) and the
// embedding sessions. Load failures are `Model` errors, e.g. "File at `<path>` does not exist".
std::expected<Models, Error> load_models(const std::filesystem::path& segmentation_model,
                                         const std::filesystem::path& embedding_model, ExecutionProvider provider);

}  // namespace voxseg::inference
