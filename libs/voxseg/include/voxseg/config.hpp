#pragma once
// The records every stage of the diarization package shares: the build configuration, the execution
// provider choice, the run options with their defaults, and the package's error.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "onnxrt/onnxrt.hpp"

namespace voxseg {

enum class ExecutionProvider : std::uint8_t { Cpu = 0, CoreMl = 1, CoreMlFast = 2, Cuda = 3, CudaFast = 4, MiGraphX = 5 };

// "cpu", "coreml", "coreml-fast", "cuda", "cuda-fast", "migraphx"
std::string_view provider_name(ExecutionProvider provider);
// The build feature that would supply the provider; none for cpu, the only one this build runs.
std::optional<std::string_view> provider_feature(ExecutionProvider provider);

struct RunOptions {
    std::optional<float> selection_tolerance = 0.1f;
    std::uint64_t min_on_frames = 0;
    std::uint64_t min_off_frames = 0;
    std::uint64_t pad_onset_frames = 0;
    std::uint64_t pad_offset_frames = 0;
    float onset = 0.5f;
    float offset = 0.5f;
    float ahc_threshold = 0.6f;
    double fa = 0.07;
    double fb = 0.8;
    std::uint64_t max_iters = 20;
    double epsilon = 0.0001;
    double init_smoothing = 7.0;
    double prior_floor = 0.0000001;
    double merge_gap = 0.0;  // seconds
    bool operator==(const RunOptions&) const = default;
};

struct PipelineConfig {
    std::filesystem::path segmentation_model;
    std::filesystem::path embedding_model;
    std::filesystem::path plda_dir;
    std::optional<RunOptions> run_options;
    ExecutionProvider execution_provider = ExecutionProvider::Cpu;
};

struct Error {
    enum class Kind { Model, Ort, ProviderUnavailable, Plda };
    Kind kind = Kind::Ort;
    onnxrt::Error ort;  // Model and Ort
    ExecutionProvider provider = ExecutionProvider::Cpu;
    std::string plda;  // the PLDA loader's text

    static Error model(onnxrt::Error e) { return {Kind::Model, std::move(e), ExecutionProvider::Cpu, {}}; }
    static Error run(onnxrt::Error e) { return {Kind::Ort, std::move(e), ExecutionProvider::Cpu, {}}; }
    static Error provider_unavailable(ExecutionProvider p) { return {Kind::ProviderUnavailable, {}, p, {}}; }
    static Error plda_error(std::string text) { return {Kind::Plda, {}, ExecutionProvider::Cpu, std::move(text)}; }

    // The runtime's message unchanged; "<provider> execution provider requires the `<feature>` build
    // feature"; or the PLDA text.
    std::string message() const;
};

}  // namespace voxseg
