#pragma once
// The live engine "parakeet-local": a sliding window of the stream's newest audio, decoded again every
// hop; words that end at least the margin behind the newest audio are committed, the rest shown as one
// interim line. One engine object serves both tracks; their decodes share the model one at a time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "live_asr/async_lock.hpp"
#include "live_asr/engine.hpp"
#include "providers_local/parakeet/dedupe.hpp"
#include "providers_local/parakeet/model.hpp"
#include "providers_local/streaming/timed_word.hpp"
#include "providers_local/streaming/vad.hpp"

namespace providers_local::parakeet::realtime {

using Words = model::Result<std::vector<streaming::TimedWord>>;
// The decode of one window; the model's own unless a test replaces it.
using Decoder = std::function<Words(const model::ParakeetModel& model, std::span<const float> samples)>;

// The model and its one permit: each decode holds the permit from start to end.
struct ModelHolder {
    explicit ModelHolder(model::ParakeetModel m) : model(std::move(m)) {}
    live_asr::AsyncMutex permit;
    model::ParakeetModel model;
};

class ParakeetRealtime final : public live_asr::LiveAsrEngine {
public:
    // `tune` is clamped as for the batch engine.
    ParakeetRealtime(std::filesystem::path model_dir, std::string model_name, model::ParakeetTune tune);

    ParakeetRealtime& with_vad(std::optional<std::filesystem::path> model);
    ParakeetRealtime& with_decoder(Decoder decoder);

    std::string_view id() const override { return "parakeet-local"; }
    std::string_view model() const override { return shared_->model_name; }
    asio::awaitable<live_asr::RunResult> run(std::uint32_t sample_rate, live_asr::AudioReceiver audio,
                                             live_asr::EventSender events) const override;

    const std::filesystem::path& model_dir() const { return shared_->model_dir; }
    const model::ParakeetTune& tune() const { return shared_->tune; }
    std::shared_ptr<streaming::vad::SharedVad> gate() const { return shared_->gate; }

    struct Shared {
        std::filesystem::path model_dir;
        std::string model_name;
        model::ParakeetTune tune;
        live_asr::AsyncOnceCell<ModelHolder> model_cell;
        std::shared_ptr<streaming::vad::SharedVad> gate;
        Decoder decoder;
    };

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace providers_local::parakeet::realtime
