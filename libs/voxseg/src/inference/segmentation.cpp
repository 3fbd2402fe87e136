/*
 * Cuts a recording into overlapping or adjacent windows and runs a segmentation model over them,
 * giving one frames x classes matrix per window in time order. A window plan decides where windows
 * start and pads the last partial one. The model object sends full groups through an optional
 * batched session and the rest through the single-window session. Both paths reuse input buffers
 * owned by the model, so runs on one object must not overlap.
 */
#include "voxseg/inference/segmentation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "logging/log.hpp"
#include "model_output.hpp"
#include "session_recipe.hpp"
#include "voxseg/inference/embedding.hpp"

namespace voxseg::inference::segmentation {
namespace {

constexpr std::size_t MAX_CLASSES = 7;  // rows of the powerset mapping
constexpr std::string_view TARGET = "voxseg::inference::segmentation";

using Clock = std::chrono::steady_clock;
// A steady clock is used, so changes to the system time cannot distort the durations.
std::uint64_t ms_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// F and C of a [N, F, C] output, or the step's shape error.
onnxrt::Result<std::pair<std::size_t, std::size_t>> frames_and_classes(const onnxrt::Output& out, std::string_view prefix) {
    const auto f = dim(out.shape, 1), c = dim(out.shape, 2);
    // Dimension 0 is checked too, although it is not returned, because run_batch dereferences it
    // without another check.
    if (out.shape.size() < 3 || !dim(out.shape, 0) || !f || !c)
        return std::unexpected(step_error(fmt::format("{}{}", prefix, dims_text(out.shape))));
    if (*c > MAX_CLASSES)
        return std::unexpected(step_error(fmt::format("{}{} classes, at most {}", prefix, *c, MAX_CLASSES)));
    return std::pair{*f, *c};
}

// The window's values, then zeros: no value of an earlier window stays in the buffer (written once,
// not zeroed first, since a window is 640 kB and a meeting has thousands).
void fill_window(std::span<float> row, std::span<const float> window) {
    const auto n = std::min(window.size(), row.size());
    std::copy_n(window.begin(), n, row.begin());
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(n), row.end(), 0.0f);
}

}  // namespace

// Keeps only a view of the samples, so the caller's audio has to outlive the plan. step_samples
// must be above zero, or the loop below would not end.
WindowPlan::WindowPlan(std::span<const float> samples, std::size_t window_samples, std::size_t step_samples)
    : samples_(samples), window_(window_samples) {
    const std::size_t len = samples.size();
    std::size_t start = 0;
    // With 10 samples, a window of 4 and a step of 3, full windows start at 0, 3 and 6, and start
    // ends at 9.
    while (start + window_samples <= len) {
        starts_.push_back(start);
        start += step_samples;
    }
    // In that example the padded window holds sample 9 and three zeros. Audio no longer than one
    // window gets no padded window: exactly 4 samples give one full window, and 3 samples give
    // none at all.
    if (len > window_samples && start < len) {
        padded_.emplace(window_samples, 0.0f);
        // The remaining samples always fit, because the loop ended when start + window_samples
        // passed the end.
        std::copy(samples.begin() + static_cast<std::ptrdiff_t>(start), samples.end(), padded_->begin());
        padded_start_ = start;
    }
}

// Full windows come first and the padded one last. The returned span points into the caller's
// samples or into the plan's own buffer, so a padded window is valid only while the plan lives.
std::expected<std::span<const float>, std::string> WindowPlan::window(std::size_t index, std::string_view context) const {
    if (index < starts_.size()) return samples_.subspan(starts_[index], window_);
    if (index == starts_.size()) {
        if (!padded_) return std::unexpected(fmt::format("{}: missing padded window", context));
        return std::span<const float>(*padded_);
    }
    return std::unexpected(fmt::format("{}: window index {} exceeded total window count {}", context, index, total()));
}

onnxrt::Result<onnxrt::Session> load_segmentation_session(const std::filesystem::path& path, ExecutionProvider provider) {
    (void)provider;  // cpu is the only provider this build runs
    // hardware_concurrency may return 0 when the count is unknown, and that value is passed on as
    // it is.
    return embedding::open_session(path, embedding::intra_op_threads(std::thread::hardware_concurrency(), 6));
}

SegmentationModel::SegmentationModel(onnxrt::Session primary, std::optional<onnxrt::Session> batched)
    : primary_(std::move(primary)), batched_(std::move(batched)), single_input_(WINDOW_SAMPLES, 0.0f) {
    if (batched_) batch_input_.assign(BATCH * WINDOW_SAMPLES, 0.0f);
}

// A missing batched file is no error and only means that windows run one at a time. A batched file
// that exists but does not open fails the load, even though the single session is ready.
onnxrt::Result<SegmentationModel> SegmentationModel::load(const std::filesystem::path& path, ExecutionProvider provider) {
    const auto start = Clock::now();
    auto primary = load_segmentation_session(path, provider);
    if (!primary) return std::unexpected(primary.error());
    const auto single_ms = ms_since(start);
    const auto batched_start = Clock::now();
    std::optional<onnxrt::Session> batched;
    if (auto sibling = embedding::batched_model_path(path, BATCH); sibling && embedding::model_file_exists(*sibling)) {
        auto b = load_segmentation_session(*sibling, provider);
        if (!b) return std::unexpected(b.error());
        batched = std::move(*b);
    }
    const auto batched_ms = ms_since(batched_start);
    logging::trace(TARGET, "Segmentation model init ort_single_ms={} ort_batched_ms={} total_ms={}", single_ms,
                   batched_ms, ms_since(start));
    return SegmentationModel(std::move(*primary), std::move(batched));
}

onnxrt::Result<Array2> SegmentationModel::run_single(std::span<const float> window) {
    fill_window(single_input_, window);
    // The input name is read from the model, so files that name their input differently work.
    const onnxrt::Input in{primary_.input_names().front(), single_input_, {1, 1, static_cast<std::int64_t>(WINDOW_SAMPLES)}};
    auto out = primary_.run_first({&in, 1});
    if (!out) return std::unexpected(out.error());
    constexpr std::string_view prefix = "segmentation window output shape: ";
    auto fc = frames_and_classes(*out, prefix);
    if (!fc) return std::unexpected(fc.error());
    auto a = array_from(std::move(out->values), fc->first, fc->second);
    if (!a) return std::unexpected(step_error(fmt::format("{}{}", prefix, a.error())));
    return std::move(*a);
}

// Windows past BATCH are ignored, and a shorter list is padded with silent ones. The result has
// one matrix per row of the model's output, so a short list also gets matrices for its padding.
onnxrt::Result<std::vector<Array2>> SegmentationModel::run_batch(std::span<const std::span<const float>> windows) {
    // The batch buffer exists only with the batched session.
    if (!batched_) return std::unexpected(step_error("missing primary batched segmentation session"));
    const std::size_t k = std::min(windows.size(), BATCH);
    for (std::size_t i = 0; i < k; ++i) fill_window(std::span<float>(batch_input_).subspan(i * WINDOW_SAMPLES, WINDOW_SAMPLES), windows[i]);
    std::fill(batch_input_.begin() + static_cast<std::ptrdiff_t>(k * WINDOW_SAMPLES), batch_input_.end(), 0.0f);
    const onnxrt::Input in{batched_->input_names().front(), batch_input_,
                           {static_cast<std::int64_t>(BATCH), 1, static_cast<std::int64_t>(WINDOW_SAMPLES)}};
    auto out = batched_->run_first({&in, 1});
    if (!out) return std::unexpected(out.error());
    constexpr std::string_view prefix = "segmentation batch output shape: ";
    auto fc = frames_and_classes(*out, prefix);
    if (!fc) return std::unexpected(fc.error());
    const auto [frames, classes] = *fc;
    const std::size_t rows = *dim(out->shape, 0);
    // Makes sure the values cover the reported shape before the loop builds iterators into them.
    if (auto ok = check_at_least(out->values.size(), rows, frames * classes); !ok)
        return std::unexpected(step_error(fmt::format("{}{}", prefix, ok.error())));
    std::vector<Array2> result;
    result.reserve(rows);
    for (std::size_t b = 0; b < rows; ++b) {
        // Windows lie one after another: with 100 frames and 7 classes, window 2 starts at value
        // 1400.
        const auto first = out->values.begin() + static_cast<std::ptrdiff_t>(b * frames * classes);
        auto a = array_from(std::vector<float>(first, first + static_cast<std::ptrdiff_t>(frames * classes)), frames, classes);
        if (!a) return std::unexpected(step_error(fmt::format("{}{}", prefix, a.error())));
        result.push_back(std::move(*a));
    }
    return result;
}

// Audio that yields no windows gives an empty list, not an error. The first failing window or
// batch ends the call without partial results.
onnxrt::Result<std::vector<Array2>> SegmentationModel::run_all_windows(std::span<const float> samples) {
    const WindowPlan plan(samples, WINDOW_SAMPLES, STEP_SAMPLES);
    const std::size_t total = plan.total();
    std::vector<Array2> results;
    results.reserve(total);
    // Converts the plan's plain text error into the error type of this call.
    auto fetch = [&](std::size_t index, std::string_view context) -> onnxrt::Result<std::span<const float>> {
        auto w = plan.window(index, context);
        if (!w) return std::unexpected(step_error(w.error()));
        return *w;
    };
    for (std::size_t i = 0; i < total;) {
        // Batches run only while a full one remains, so no padding matrices enter the results. If
        // BATCH were 32, 70 windows would take two batches and six single runs.
        if (total - i >= BATCH && batched_) {
            std::vector<std::span<const float>> windows;
            for (std::size_t k = 0; k < BATCH; ++k) {
                auto w = fetch(i + k, "segmentation run batch window");
                if (!w) return std::unexpected(w.error());
                windows.push_back(*w);
            }
            auto batch = run_batch(windows);
            if (!batch) return std::unexpected(batch.error());
            for (auto& a : *batch) results.push_back(std::move(a));
            // Moves on by BATCH windows, so the model has to return BATCH rows for results and
            // windows to stay in step.
            i += BATCH;
        } else {
            auto w = fetch(i, "segmentation run tail window");
            if (!w) return std::unexpected(w.error());
            auto one = run_single(*w);
            if (!one) return std::unexpected(one.error());
            results.push_back(std::move(*one));
            i += 1;
        }
    }
    return results;
}

}  // namespace voxseg::inference::segmentation
