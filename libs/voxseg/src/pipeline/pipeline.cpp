/*
 * Owns the models, the PLDA data and the powerset mapping, and runs recordings through them.
 * Creation loads everything up front and returns the first failure instead of a partly built
 * object. A run passes the samples through inference and hands its output over to post-inference,
 * timing each stage on a monotonic clock.
 */
#include "voxseg/pipeline/pipeline.hpp"

#include <fmt/format.h>

#include <chrono>

#include "logging/log.hpp"
#include "voxseg/powerset.hpp"

namespace voxseg::pipeline {

std::expected<Pipeline, Error> Pipeline::create(PipelineConfig config) {
    auto models = inference::load_models(config.segmentation_model, config.embedding_model, config.execution_provider);
    if (!models) return std::unexpected(models.error());
    const RunOptions options = config.run_options.value_or(RunOptions{});
    auto plda = voxseg::clustering::plda::Plda::load(config.plda_dir);
    if (!plda) return std::unexpected(Error::plda_error(plda.error()));
    // The projection starts from raw embeddings: its first mean must have their width.
    if (plda->mean1().size() != inference::embedding::DIM)
        return std::unexpected(Error::plda_error(fmt::format("plda_mean1.npy holds {} values; the embeddings have {}",
                                                             plda->mean1().size(), inference::embedding::DIM)));
    return Pipeline(std::move(*models), options, std::move(*plda), powerset::powerset_mapping());
}

// Uses the options passed in the call. An inference failure returns early, leaving timings
// untouched; a null timings pointer just means the caller does not want them.
std::expected<DiarizationResult, Error> Pipeline::run(std::span<const float> samples, std::string_view file_id,
                                                      const RunOptions& options, RunTimings* timings) {
    using Clock = std::chrono::steady_clock;
    const auto ms_since = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    const auto start = Clock::now();
    auto out = infer_split(models_.segmentation, models_.embedding, powerset_, samples);
    if (!out) return std::unexpected(out.error());
    const auto inference_ms = ms_since(start);
    const auto post_start = Clock::now();
    auto result = post_inference::post_inference(std::move(*out), options, plda_);
    const auto post_ms = ms_since(post_start);
    // Measured from the start rather than added up, since each duration is truncated: stages of
    // 10.6 and 5.7 ms report 10 and 5, yet the total reads 16.
    const auto total_ms = ms_since(start);
    const double audio_secs = static_cast<double>(samples.size()) / 16000.0;
    logging::trace("voxseg::pipeline", "Pipeline complete file_id={} inference_ms={} post_ms={} total_ms={} audio_secs={}",
                   file_id, inference_ms, post_ms, total_ms, audio_secs);
    if (timings) *timings = {inference_ms, post_ms, total_ms};
    return result;
}

}  // namespace voxseg::pipeline
