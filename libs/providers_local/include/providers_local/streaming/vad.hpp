#pragma once
// The Silero voice-activity model (v5, ONNX), used only to tell whether a window that decoded to no
// words held speech. Loaded on first use, once per holder; a failed load turns the holder off for good.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "onnxrt/onnxrt.hpp"

namespace providers_local::streaming::vad {

inline constexpr std::size_t FRAME_SAMPLES = 512;
inline constexpr std::size_t SPAN_SAMPLES = 24000;  // the last 1.5 s
inline constexpr float THRESHOLD = 0.4f;            // a frame is speech only above it
inline constexpr std::string_view MODEL_FILE = "silero_vad_v5.onnx";

class SileroVad {
public:
    static std::expected<SileroVad, std::string> load(const std::filesystem::path& model);
    // Whether any whole frame of the last 1.5 s is above the threshold; a failed run answers no.
    bool has_speech(std::span<const float> samples) const;

private:
    SileroVad() = default;
    std::shared_ptr<onnxrt::Session> session_;
    std::int64_t sr_value_ = 16000;
    float threshold_ = THRESHOLD;
};

enum class Speech { No, Yes, Unavailable };

// One per engine object, shared with the jobs that use it. Detections are serialised.
class SharedVad {
public:
    explicit SharedVad(std::filesystem::path model) : model_(std::move(model)) {}
    // Blocking: loads the model at the first call.
    Speech detect_speech(std::span<const float> samples);
    const std::filesystem::path& model_path() const { return model_; }

private:
    std::filesystem::path model_;
    std::mutex mutex_;
    bool poisoned_ = false;  // an earlier detection ended with an unhandled error
    std::variant<std::monostate, std::string, SileroVad> state_;  // not loaded, failed (why), loaded
};

}  // namespace providers_local::streaming::vad
