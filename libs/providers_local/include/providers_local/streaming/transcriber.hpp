#pragma once
// The live engine "whisper-local": Whisper is not a streaming model, so each stream keeps a window of
// its newest audio and decodes it again whenever a hop of new audio has arrived; local agreement turns
// the hypotheses into a growing transcript. One engine object serves both tracks: the model, the
// decode lock and the hop controller are shared, each run keeps its own window.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "live_asr/async_lock.hpp"
#include "live_asr/engine.hpp"
#include "providers_local/streaming/controller.hpp"
#include "providers_local/streaming/vad.hpp"
#include "providers_local/whisper_engine.hpp"

namespace providers_local::streaming::transcriber {

inline constexpr float GATE_PEAK = 29.0f / 16384.0f;  // about -55 dBFS
inline constexpr std::string_view TRACE_ENV = "TAMSU_LIVE_TRACE";

using Decoded = std::expected<std::vector<DecodedSegment>, std::string>;
// The decode of one window; the model's own decode unless a test replaces it. `stop` is raised once the
// runtime running the engine shuts down: the decode ends at its next step rather than being waited for.
using Decoder = std::function<Decoded(const WhisperLocal& model, std::span<const float> samples, const std::atomic<bool>& stop)>;

// The live load job: threads clamped to 1..8, the prompt, and the language when it is not blank.
std::expected<std::shared_ptr<const WhisperLocal>, std::string> load_live_whisper(const std::filesystem::path& model,
                                                                                  const std::optional<std::string>& prompt,
                                                                                  const std::optional<std::string>& language,
                                                                                  std::uint32_t threads);

// Lifts quiet speech to an RMS of 0.1 (at most 12 times), clamped to [-1, 1]; never attenuates.
void normalize_window(std::vector<float>& samples);
// Whether TAMSU_LIVE_TRACE is set (to any valid text); read once per process.
bool live_trace_enabled();

class StreamingTranscriber final : public live_asr::LiveAsrEngine {
public:
    StreamingTranscriber(std::filesystem::path model_path, std::string model_name, std::optional<std::string> language,
                         std::uint64_t window_cap_ms, std::uint32_t threads);

    // A ladder of its own (an invalid one gives the default); none keeps the controller.
    StreamingTranscriber& with_hop_ladder(std::optional<std::vector<std::int64_t>> ladder);
    // The faint-audio gate's model; none: no gate.
    StreamingTranscriber& with_vad(std::optional<std::filesystem::path> model);
    StreamingTranscriber& with_initial_prompt(std::optional<std::string> prompt);
    StreamingTranscriber& with_decoder(Decoder decoder);

    std::string_view id() const override { return "whisper-local"; }
    std::string_view model() const override { return model_name_; }
    asio::awaitable<live_asr::RunResult> run(std::uint32_t sample_rate, live_asr::AudioReceiver audio,
                                             live_asr::EventSender events) const override;

    const std::filesystem::path& model_path() const { return shared_->model_path; }
    const std::optional<std::string>& initial_prompt() const { return shared_->initial_prompt; }
    const std::optional<std::string>& language() const { return shared_->language; }
    std::uint64_t window_cap_ms() const { return shared_->window_cap_ms; }
    std::uint32_t threads() const { return shared_->threads; }
    std::shared_ptr<controller::HopController> hop_controller() const { return shared_->controller; }
    std::shared_ptr<vad::SharedVad> gate() const { return shared_->gate; }
    // The loaded model, once a run has loaded it.
    std::shared_ptr<const WhisperLocal> loaded_model() const { return shared_->model_cell.get(); }

    struct Shared {
        std::filesystem::path model_path;
        std::optional<std::string> initial_prompt;
        std::optional<std::string> language;
        live_asr::AsyncMutex decode_lock;
        std::shared_ptr<controller::HopController> controller;
        live_asr::AsyncOnceCell<WhisperLocal> model_cell;
        std::shared_ptr<vad::SharedVad> gate;
        std::uint64_t window_cap_ms = 0;
        std::uint32_t threads = 1;
        Decoder decoder;
    };

private:
    std::string model_name_;
    std::shared_ptr<Shared> shared_;  // runs hold it, so a run never outlives what it uses
};

}  // namespace providers_local::streaming::transcriber
