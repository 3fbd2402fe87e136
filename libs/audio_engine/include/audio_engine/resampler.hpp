#pragma once
// Turns interleaved float audio of any rate and channel count into the engine's 320-sample 16 kHz
// mono frames. Every capture stream owns one; audio import uses one too.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio_engine/frame.hpp"

namespace audio_engine {

class FrameResampler {
public:
    // A rate or channel count of 0 is taken as 1. Cannot fail: when no converter can be built for the
    // rate, input blocks are dropped and no frames come out.
    FrameResampler(std::uint32_t input_rate, std::uint16_t channels);
    ~FrameResampler();
    FrameResampler(FrameResampler&&) noexcept;
    FrameResampler& operator=(FrameResampler&&) noexcept;

    // Downmixes (each group of `channels` values becomes its mean; a trailing partial group is
    // averaged over its own length), converts in blocks of 1024 input samples and returns the frames
    // that are complete. The view is valid until the next push or flush. In steady state no memory
    // is allocated.
    std::span<const Frame> push(std::span<const float> interleaved);

    // Converts whatever is still waiting, including what the converter holds back for its filter,
    // and returns the last frames, the final one padded with zeros. The resampler stays usable.
    std::span<const Frame> flush();

    std::uint32_t input_rate() const { return input_rate_; }
    std::uint16_t channels() const { return channels_; }
    bool pass_through() const { return pass_through_; }

    static constexpr std::size_t kBlockFrames = 1024;

private:
    struct Converter;

    void convert_block(const float* block, std::size_t n);
    void drain_converter();
    void emit(std::span<const float> samples);

    std::uint32_t input_rate_;
    std::uint16_t channels_;
    bool pass_through_;
    std::unique_ptr<Converter> converter_;
    std::vector<float> pending_;     // mono input-rate samples not yet converted
    std::vector<float> converted_;   // converter output scratch
    Frame partial_{};                // output samples not yet a whole frame
    std::size_t partial_len_ = 0;
    std::vector<Frame> frames_;      // frames of the current call
};

}  // namespace audio_engine
