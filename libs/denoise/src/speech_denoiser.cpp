/*
 * Denoises one fixed-size frame at a time with RNNoise. create takes the frame size from the
 * library and allocates the state; process scales a frame into a stack buffer, runs the model and
 * scales the result back in place. The state remembers earlier frames, so one stream must pass
 * through one object in order.
 */
#include "speech_denoiser.hpp"

#include <rnnoise.h>

#include <array>

namespace denoise {

void SpeechDenoiser::Free::operator()(DenoiseState* s) const { rnnoise_destroy(s); }

std::expected<SpeechDenoiser, std::string> SpeechDenoiser::create() {
    SpeechDenoiser d;
    d.hop_ = rnnoise_get_frame_size();
    if (d.hop_ <= 0) return std::unexpected("the denoiser reports no frame size");
    d.state_.reset(rnnoise_create(nullptr));
    if (!d.state_) return std::unexpected("could not create the denoiser state: out of memory");
    return d;
}

std::expected<void, std::string> SpeechDenoiser::process(std::span<const float> in, std::span<float> out) {
    // Checked first because the library takes bare pointers and assumes exactly one frame behind
    // each.
    if (in.size() != static_cast<std::size_t>(hop_) || out.size() != in.size())
        return std::unexpected("frame of " + std::to_string(in.size()) + " samples, expected " + std::to_string(hop_));
    // The model works on samples at the scale of 16-bit integers.
    std::array<float, 2048> scaled{};
    if (in.size() > scaled.size()) return std::unexpected("frame too large");
    for (std::size_t i = 0; i < in.size(); ++i) scaled[i] = in[i] * 32768.0f;
    rnnoise_process_frame(state_.get(), out.data(), scaled.data());
    for (float& x : out) x /= 32768.0f;
    return {};
}

}  // namespace denoise
