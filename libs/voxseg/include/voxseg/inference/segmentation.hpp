#pragma once
// Segmentation: overlapping 10 s windows of the recording, each run through the segmentation model
// (one at a time or 32 at once when the batched sibling exists), keeping each window's raw scores.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "onnxrt/onnxrt.hpp"
#include "voxseg/array.hpp"
#include "voxseg/config.hpp"

namespace voxseg::inference::segmentation {

inline constexpr std::size_t WINDOW_SAMPLES = 160000;
inline constexpr std::size_t STEP_SAMPLES = 16000;
inline constexpr std::size_t SAMPLE_RATE = 16000;
inline constexpr std::size_t BATCH = 32;

// Windows of W samples every S samples; a recording longer than W also gets a last, zero-padded window.
class WindowPlan {
public:
    WindowPlan(std::span<const float> samples, std::size_t window_samples, std::size_t step_samples);
    std::size_t total() const { return starts_.size() + (padded_ ? 1 : 0); }
    const std::vector<std::uint64_t>& starts() const { return starts_; }
    // Start of the padded window in the recording, when there is one.
    std::optional<std::uint64_t> padded_start() const { return padded_start_; }
    // The window's W values, or "<context>: missing padded window" / "<context>: window index i
    // exceeded total window count n".
    std::expected<std::span<const float>, std::string> window(std::size_t index, std::string_view context) const;

private:
    std::span<const float> samples_;
    std::size_t window_;
    std::vector<std::uint64_t> starts_;
    std::optional<std::vector<float>> padded_;
    std::optional<std::uint64_t> padded_start_;
};

// Session recipe of segmentation files: min(logical processors, 6) intra-op threads.
onnxrt::Result<onnxrt::Session> load_segmentation_session(const std::filesystem::path& path, ExecutionProvider provider);

// The model and its reused input buffers; used by one caller at a time (run_* write the buffers).
class SegmentationModel {
public:
    SegmentationModel(onnxrt::Session primary, std::optional<onnxrt::Session> batched);
    // Loads the file and its "-b32" sibling when that exists; logs "Segmentation model init".
    static onnxrt::Result<SegmentationModel> load(const std::filesystem::path& path, ExecutionProvider provider);

    bool has_batched() const { return batched_.has_value(); }
    const onnxrt::Session& primary() const { return primary_; }
    const std::optional<onnxrt::Session>& batched() const { return batched_; }

    onnxrt::Result<Array2> run_single(std::span<const float> window);
    // At most 32 windows; one F x C array per row of the model's output batch.
    onnxrt::Result<std::vector<Array2>> run_batch(std::span<const std::span<const float>> windows);
    // Every window of the recording, in window order; nothing when it is shorter than one window.
    onnxrt::Result<std::vector<Array2>> run_all_windows(std::span<const float> samples);

private:
    onnxrt::Session primary_;
    std::optional<onnxrt::Session> batched_;
    std::vector<float> single_input_;
    std::vector<float> batch_input_;
};

}  // namespace voxseg::inference::segmentation
