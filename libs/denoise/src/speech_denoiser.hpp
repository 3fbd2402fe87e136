#pragma once
// The neural speech denoiser with its built-in model: frames of `hop` samples at `rate`.
#include <expected>
#include <memory>
#include <span>
#include <string>

struct DenoiseState;

namespace denoise {

class SpeechDenoiser {
public:
    static std::expected<SpeechDenoiser, std::string> create();

    int rate() const { return 48000; }
    int hop() const { return hop_; }
    int fft_size() const { return 2 * hop_; }
    // Measured on this model: its output lags the input by two hops, one more than the window
    // overlap alone, so it counts one frame of lookahead.
    int lookahead_frames() const { return 1; }
    // Samples by which the output lags the input.
    int latency() const { return fft_size() - hop() + lookahead_frames() * hop(); }

    // One frame of `hop` samples in [-1, 1) in, one out; the state carries over between frames.
    std::expected<void, std::string> process(std::span<const float> in, std::span<float> out);

private:
    struct Free {
        void operator()(DenoiseState* s) const;
    };
    std::unique_ptr<DenoiseState, Free> state_;
    int hop_ = 0;
};

}  // namespace denoise
