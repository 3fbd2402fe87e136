#include "audio_engine/resampler.hpp"

#include <soxr.h>

#include <algorithm>

#include "logging/log.hpp"

namespace audio_engine {
namespace {

constexpr std::size_t kPendingCapacity = 4096;
constexpr std::size_t kScratchSamples = 2048;
constexpr std::size_t kFrameCapacity = 16;

}  // namespace

// A streaming sinc converter from the input rate to 16 kHz (libsoxr, high quality, one thread).
struct FrameResampler::Converter {
    soxr_t handle = nullptr;
    bool holds_input = false;  // fed since the last drain

    ~Converter() {
        if (handle) soxr_delete(handle);
    }
};

FrameResampler::FrameResampler(std::uint32_t input_rate, std::uint16_t channels)
    : input_rate_(input_rate == 0 ? 1 : input_rate),
      channels_(channels == 0 ? 1 : channels),
      pass_through_(input_rate_ == kEngineSampleRate) {
    pending_.reserve(kPendingCapacity);
    frames_.reserve(kFrameCapacity);
    if (pass_through_) return;
    converted_.resize(kScratchSamples);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr_t handle = soxr_create(input_rate_, kEngineSampleRate, 1, &err, &io, &quality, &runtime);
    if (err || !handle) {
        logging::warn("audio_engine::resample", "no converter for {} Hz: {}", input_rate_, soxr_strerror(err));
        if (handle) soxr_delete(handle);
        return;
    }
    converter_ = std::make_unique<Converter>();
    converter_->handle = handle;
}

FrameResampler::~FrameResampler() = default;
FrameResampler::FrameResampler(FrameResampler&&) noexcept = default;
FrameResampler& FrameResampler::operator=(FrameResampler&&) noexcept = default;

std::span<const Frame> FrameResampler::push(std::span<const float> interleaved) {
    frames_.clear();
    if (channels_ == 1) {
        pending_.insert(pending_.end(), interleaved.begin(), interleaved.end());
    } else {
        // Whole groups in a loop the compiler can vectorise; a trailing partial group on its own.
        const std::size_t whole = interleaved.size() / channels_, rest = interleaved.size() % channels_;
        const std::size_t at = pending_.size();
        pending_.resize(at + whole + (rest ? 1 : 0));
        float* out = pending_.data() + at;
        const float* in = interleaved.data();
        const auto count = static_cast<float>(channels_);
        if (channels_ == 2) {
            for (std::size_t i = 0; i < whole; ++i) out[i] = (in[2 * i] + in[2 * i + 1]) * 0.5f;  // exact, as / 2
        } else {
            for (std::size_t i = 0; i < whole; ++i) {
                float sum = 0.0f;
                for (std::size_t c = 0; c < channels_; ++c) sum += in[i * channels_ + c];
                out[i] = sum / count;
            }
        }
        if (rest) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < rest; ++c) sum += in[whole * channels_ + c];
            out[whole] = sum / static_cast<float>(rest);
        }
    }
    if (pass_through_) {
        emit(pending_);
        pending_.clear();
        return frames_;
    }
    std::size_t used = 0;
    for (; pending_.size() - used >= kBlockFrames; used += kBlockFrames) convert_block(pending_.data() + used, kBlockFrames);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return frames_;
}

std::span<const Frame> FrameResampler::flush() {
    frames_.clear();
    if (pass_through_) {
        emit(pending_);
    } else {
        // The converter withholds its filter delay; ending the stream releases it, so the
        // tail of the recording is not lost.
        if (!pending_.empty()) convert_block(pending_.data(), pending_.size());
        drain_converter();
    }
    pending_.clear();
    if (partial_len_ > 0) {
        std::fill(partial_.begin() + static_cast<std::ptrdiff_t>(partial_len_), partial_.end(), std::int16_t{0});
        frames_.push_back(partial_);
        partial_len_ = 0;
    }
    return frames_;
}

void FrameResampler::convert_block(const float* block, std::size_t n) {
    if (!converter_) return;
    converter_->holds_input = true;
    // The output of one block can exceed the scratch buffer (upsampling), so feed and collect
    // until the block is consumed and the converter has nothing more ready.
    std::size_t fed = 0;
    for (;;) {
        std::size_t in_done = 0, out_done = 0;
        if (soxr_process(converter_->handle, block + fed, n - fed, &in_done, converted_.data(), converted_.size(),
                         &out_done)) {
            return;  // a refused block is lost; the stream goes on with the next one
        }
        fed += in_done;
        emit({converted_.data(), out_done});
        if (fed == n && out_done < converted_.size()) return;
    }
}

void FrameResampler::drain_converter() {
    if (!converter_ || !converter_->holds_input) return;
    for (;;) {
        std::size_t out_done = 0;
        if (soxr_process(converter_->handle, nullptr, 0, nullptr, converted_.data(), converted_.size(), &out_done)) break;
        emit({converted_.data(), out_done});
        if (out_done == 0) break;
    }
    soxr_clear(converter_->handle);
    converter_->holds_input = false;
}

void FrameResampler::emit(std::span<const float> samples) {
    // Frame by frame rather than sample by sample, so the conversion loop has no branch on the frame's end.
    for (std::size_t i = 0; i < samples.size();) {
        const std::size_t n = std::min(kFrameSamples - partial_len_, samples.size() - i);
        std::int16_t* out = partial_.data() + partial_len_;
        for (std::size_t k = 0; k < n; ++k) out[k] = to_engine_sample(samples[i + k]);
        partial_len_ += n;
        i += n;
        if (partial_len_ == kFrameSamples) {
            frames_.push_back(partial_);
            partial_len_ = 0;
        }
    }
}

}  // namespace audio_engine
