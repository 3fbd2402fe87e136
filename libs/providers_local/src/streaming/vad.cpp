/*
 * Answers whether the newest stretch of audio holds speech, using a Silero model in an ONNX
 * session. `detect_speech` is the shared entry: under its mutex it loads the model on first use,
 * keeps either the model or the load error, and passes the samples to `has_speech`. That method
 * feeds fixed-size frames in time order, handing the recurrent state from one run to the next, and
 * stops at the first frame above the threshold. A failed load or an exception turns later answers
 * into `Unavailable`, while a failed model run counts as no speech.
 */
#include "providers_local/streaming/vad.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "logging/log.hpp"

namespace providers_local::streaming::vad {
namespace {

constexpr std::string_view kTarget = "providers_local::streaming::vad";

}  // namespace

std::expected<SileroVad, std::string> SileroVad::load(const std::filesystem::path& model) {
    onnxrt::SessionOptions options;
    options.optimization = onnxrt::GraphOptimization::Layout;
    options.intra_op_threads = 1;
    std::error_code ec;
    // The `ec` overload keeps a file-system error from throwing; such an error reads as a missing
    // file.
    if (!std::filesystem::exists(model, ec)) return std::unexpected(fmt::format("File at `{}` does not exist", model.string()));
    auto session = onnxrt::Session::open(model, options);
    if (!session) return std::unexpected(session.error().message);
    SileroVad vad;
    vad.session_ = std::make_shared<onnxrt::Session>(std::move(*session));
    return vad;
}

bool SileroVad::has_speech(std::span<const float> samples) const {
    // The state starts from zeros on each call, so calls do not influence one another. Its 256
    // floats match the {2, 1, 128} shape passed below.
    std::vector<float> state(2 * 1 * 128, 0.0f);
    const std::size_t begin = samples.size() >= SPAN_SAMPLES ? samples.size() - SPAN_SAMPLES : 0;
    const auto span = samples.subspan(begin);
    const auto& names = session_->output_names();
    const auto index_of = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        return std::nullopt;
    };
    const auto state_at = index_of("stateN");
    const auto output_at = index_of("output");
    const std::span<const std::int64_t> sr(&sr_value_, 1);
    // Whole frames are fed in order; a remainder shorter than a frame is left out, and input
    // shorter than one frame gives false without running the model.
    for (std::size_t at = 0; at + FRAME_SAMPLES <= span.size(); at += FRAME_SAMPLES) {
        const std::array<onnxrt::Input, 3> inputs{
            onnxrt::Input{"input", span.subspan(at, FRAME_SAMPLES), {1, static_cast<std::int64_t>(FRAME_SAMPLES)}},
            onnxrt::Input{"state", std::span<const float>(state), {2, 1, 128}},
            onnxrt::Input{"sr", sr, {}}};
        auto ran = session_->run(inputs);
        std::string failure;
        if (!ran) {
            failure = ran.error().message;
        } else if (!state_at) {
            // Outputs are looked up by name, so their order in the model does not matter. These
            // checks come before the dereferences below, which need both positions present and
            // both values held as floats.
            failure = "missing stateN";
        } else if ((*ran)[*state_at].shape.size() != 3 || !(*ran)[*state_at].ints.empty()) {
            failure = "stateN is not a three-dimensional float array";
        } else if (!output_at) {
            failure = "missing output";
        } else if (!(*ran)[*output_at].ints.empty()) {
            failure = "output is not a float array";
        }
        if (!failure.empty()) {
            logging::warn(kTarget, "silero vad: {}; skipping marker", failure);
            return false;
        }
        // The next frame must see the state this one produced; without the hand-over each frame
        // would be judged without its past.
        state = std::move((*ran)[*state_at].values);
        const auto& prob = (*ran)[*output_at].values;
        if ((prob.empty() ? 0.0f : prob.front()) > threshold_) return true;
    }
    return false;
}

Speech SharedVad::detect_speech(std::span<const float> samples) {
    std::unique_lock lock(mutex_);
    if (poisoned_) return Speech::Unavailable;
    try {
        // `monostate` means not tried yet. A failure stores its message instead, so the load is
        // not repeated and the warning appears once.
        if (std::holds_alternative<std::monostate>(state_)) {
            auto loaded = SileroVad::load(model_);
            if (loaded) {
                state_ = std::move(*loaded);
            } else {
                logging::warn(kTarget, "faint-audio marker: silero load failed ({}); markers off", loaded.error());
                state_ = loaded.error();
            }
        }
        if (const auto* model = std::get_if<SileroVad>(&state_)) return model->has_speech(samples) ? Speech::Yes : Speech::No;
        return Speech::Unavailable;
    } catch (...) {
        // Set while the lock is still held, so the next caller sees it and returns before touching
        // a state that an exception may have left half changed.
        poisoned_ = true;
        return Speech::Unavailable;
    }
}

}  // namespace providers_local::streaming::vad
