#pragma once
// The diarization pipeline: built once from a configuration (models, PLDA parameters, powerset
// mapping), then run on whole recordings one at a time. A run overwrites the models' input buffers,
// so the pipeline has no lock of its own: one caller uses it at a time.
#include <cstdint>
#include <span>
#include <string_view>

#include "voxseg/array.hpp"
#include "voxseg/clustering/plda.hpp"
#include "voxseg/config.hpp"
#include "voxseg/inference/models.hpp"
#include "voxseg/pipeline/post_inference.hpp"

namespace voxseg::pipeline {

// Whole milliseconds of the two stages of a run, as its "Pipeline complete" record reports them.
struct RunTimings {
    std::int64_t inference_ms = 0, post_ms = 0, total_ms = 0;
};

class Pipeline {
public:
    // Refuses providers other than cpu before opening any file; then the segmentation sessions, the
    // embedding sessions, the PLDA parameters and the powerset mapping, in that order.
    static std::expected<Pipeline, Error> create(PipelineConfig config);

    // Diarizes 16 kHz mono samples. `file_id` only names the run in its log record.
    std::expected<DiarizationResult, Error> run(std::span<const float> samples, std::string_view file_id,
                                                const RunOptions& options, RunTimings* timings = nullptr);

    const RunOptions& default_options() const { return default_options_; }
    const voxseg::clustering::plda::Plda& plda() const { return plda_; }
    inference::Models& models() { return models_; }

private:
    Pipeline(inference::Models models, RunOptions options, voxseg::clustering::plda::Plda plda, Array2 powerset)
        : models_(std::move(models)), default_options_(options), plda_(std::move(plda)), powerset_(std::move(powerset)) {}
    inference::Models models_;
    RunOptions default_options_;
    voxseg::clustering::plda::Plda plda_;
    Array2 powerset_;
};

}  // namespace voxseg::pipeline
