// Clang (the fuzz build) instantiates libstdc++'s C++23 constexpr unique_ptr members eagerly,
// which the audio-processing header's inline builder cannot survive: the types it owns are still
// incomplete there. Without constexpr those members are only instantiated when used, as in C++20.
#if defined(__clang__) && !defined(_GLIBCXX23_CONSTEXPR)
#define _GLIBCXX23_CONSTEXPR
#endif
#include "recording/echo/echo_canceller.hpp"

#include <modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <array>

namespace recording {
namespace {

// The number stays in the text beside the name, so a code outside the switch, reported as an
// unknown error, can still be told apart.
std::string apm_text(const char* call, int code) {
    const char* name = "unknown error";
    switch (code) {
        case webrtc::AudioProcessing::kUnspecifiedError: name = "unspecified error"; break;
        case webrtc::AudioProcessing::kCreationFailedError: name = "creation failed"; break;
        case webrtc::AudioProcessing::kBadParameterError: name = "bad parameter"; break;
        case webrtc::AudioProcessing::kBadSampleRateError: name = "bad sample rate"; break;
        case webrtc::AudioProcessing::kBadDataLengthError: name = "bad data length"; break;
        case webrtc::AudioProcessing::kBadNumberChannelsError: name = "bad number of channels"; break;
        case webrtc::AudioProcessing::kNullPointerError: name = "null pointer"; break;
        default: break;
    }
    return std::string(call) + " failed: " + name + " (" + std::to_string(code) + ")";
}

}  // namespace

// render() and capture() share both scratch buffers, so the two must not run at the same time on
// one canceller. The buffers hold one mono frame each, the length that stream describes to the
// module in every call.
struct EchoCanceller::Impl {
    rtc::scoped_refptr<webrtc::AudioProcessing> apm;
    webrtc::StreamConfig stream{kRate, 1};
    std::array<float, kFrame> in{};
    std::array<float, kFrame> out{};
};

EchoCanceller::EchoCanceller(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete Impl to
// delete it. A moved-from canceller holds a null impl_ and may only be destroyed or assigned to.
EchoCanceller::EchoCanceller(EchoCanceller&&) noexcept = default;
EchoCanceller& EchoCanceller::operator=(EchoCanceller&&) noexcept = default;
EchoCanceller::~EchoCanceller() = default;

std::expected<EchoCanceller, std::string> EchoCanceller::create() {
    auto impl = std::make_unique<Impl>();
    impl->apm = rtc::scoped_refptr<webrtc::AudioProcessing>(webrtc::AudioProcessingBuilder().Create());
    if (!impl->apm) return std::unexpected(std::string("could not create the audio processing module"));

    webrtc::AudioProcessing::Config config;
    config.pipeline.maximum_internal_processing_rate = 48000;
    config.pipeline.multi_channel_render = false;
    config.pipeline.multi_channel_capture = false;
    config.echo_canceller.enabled = true;
    config.echo_canceller.mobile_mode = false;
    config.echo_canceller.export_linear_aec_output = false;
    config.high_pass_filter.enabled = true;
    config.high_pass_filter.apply_in_full_band = true;
    // With suppression and gain control off, the module is left to cancel echo and filter out low
    // frequencies, and the level of the speech is not adjusted.
    config.noise_suppression.enabled = false;
    config.gain_controller1.enabled = false;
    config.gain_controller2.enabled = false;
    config.pre_amplifier.enabled = false;
    config.transient_suppression.enabled = false;
    // The detector's figure is the residual_echo_likelihood that statistics() reads.
    config.residual_echo_detector.enabled = true;
    impl->apm->ApplyConfig(config);

    // In order: capture input, capture output, reverse input, reverse output. All four share one
    // format, so a frame comes back with the length it went in with.
    const webrtc::ProcessingConfig streams{{impl->stream, impl->stream, impl->stream, impl->stream}};
    if (const int r = impl->apm->Initialize(streams); r != webrtc::AudioProcessing::kNoError)
        return std::unexpected(apm_text("Initialize", r));
    return EchoCanceller(std::move(impl));
}

// Shows the module what is being played, as the reference for later capture() calls. The module
// insists on an output buffer too, but what it writes to out is dropped and the caller's frame
// stays as it was. Samples are scaled to floats, so 16384 becomes 0.5 and -32768 becomes -1.0.
std::expected<void, std::string> EchoCanceller::render(std::span<const std::int16_t, kFrame> frame) {
    std::transform(frame.begin(), frame.end(), impl_->in.begin(), [](std::int16_t s) { return s / 32768.0f; });
    const float* src = impl_->in.data();
    float* dst = impl_->out.data();
    if (const int r = impl_->apm->ProcessReverseStream(&src, impl_->stream, impl_->stream, &dst);
        r != webrtc::AudioProcessing::kNoError)
        return std::unexpected(apm_text("ProcessReverseStream", r));
    return {};
}

// Cleans the microphone frame in place. The frame is overwritten only after ProcessStream
// succeeds, so on failure it still holds the raw input.
std::expected<void, std::string> EchoCanceller::capture(std::span<std::int16_t, kFrame> frame) {
    std::transform(frame.begin(), frame.end(), impl_->in.begin(), [](std::int16_t s) { return s / 32768.0f; });
    const float* src = impl_->in.data();
    float* dst = impl_->out.data();
    if (const int r = impl_->apm->ProcessStream(&src, impl_->stream, impl_->stream, &dst);
        r != webrtc::AudioProcessing::kNoError)
        return std::unexpected(apm_text("ProcessStream", r));
    // Back to 16 bits: scaled, clamped to full scale and truncated toward zero.
    std::transform(impl_->out.begin(), impl_->out.end(), frame.begin(), [](float x) {
        // 0.5 becomes 16384, while 1.0 would become 32768, one more than 16 bits hold, and is
        // clamped to 32767. Without the clamp the cast would be undefined for such values.
        return static_cast<std::int16_t>(std::clamp(x * 32768.0f, -32768.0f, 32767.0f));
    });
    return {};
}

// The new module is built before the old one is let go, so a failure leaves the canceller working
// as before. On success the adaptation to the echo path is lost and starts afresh.
std::expected<void, std::string> EchoCanceller::recreate() {
    auto fresh = create();
    if (!fresh) return std::unexpected(fresh.error());
    impl_ = std::move(fresh->impl_);
    return {};
}

std::expected<EchoCanceller::Block, std::string> EchoCanceller::process(std::span<const std::int16_t> capture,
                                                                         std::span<const std::int16_t> render) {
    // The sizes must be checked first, since first<kFrame>() is undefined on a shorter span.
    if (capture.size() != kFrame || render.size() != kFrame)
        return std::unexpected(std::string("number of samples doesn't match expectation"));
    // The reference goes in before the microphone frame, so the canceller already knows the sound
    // whose echo it has to remove. If capture then fails, the render frame has been taken in all
    // the same.
    if (auto r = this->render(render.first<kFrame>()); !r) return std::unexpected(r.error());
    Block out;
    std::copy(capture.begin(), capture.end(), out.begin());
    if (auto r = this->capture(out); !r) return std::unexpected(r.error());
    return out;
}

// The module leaves out figures it does not have yet; those fields keep the defaults of
// Statistics.
EchoCanceller::Statistics EchoCanceller::statistics() const {
    const webrtc::AudioProcessingStats stats = impl_->apm->GetStatistics();
    Statistics out;
    if (stats.echo_return_loss) out.erl_db = *stats.echo_return_loss;
    if (stats.echo_return_loss_enhancement) out.erle_db = *stats.echo_return_loss_enhancement;
    if (stats.residual_echo_likelihood) out.residual_echo = *stats.residual_echo_likelihood;
    if (stats.delay_ms) out.delay_ms = *stats.delay_ms;
    return out;
}

}  // namespace recording
