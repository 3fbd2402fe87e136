/*
 * Cuts a time window out of a WAV file as mono samples, and separately runs speaker diarization
 * over samples already in memory. The two halves share no state. A window passes from the header
 * check through seek and read to the averaging of channels; a diarization passes from the model
 * folder through building and running the pipeline to a list of segments. Failures come back as
 * values, typed in the first half and as prefixed texts in the second.
 */
#include "voiceprints/audio_input.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "numeric/saturating.hpp"
#include "voxseg/pipeline/pipeline.hpp"
#include "wav/wav_io.hpp"

namespace voiceprints {

std::expected<std::vector<std::int16_t>, VoiceprintError> read_wav(const std::filesystem::path& path, std::uint32_t start_ms,
                                                                   std::uint32_t end_ms, std::uint32_t max_ms) {
    auto reader = wav::WavReader::open(path);
    if (!reader)
        return std::unexpected(VoiceprintError{VoiceprintError::Kind::Wav, path.string() + ": " + reader.error().source.text});
    const auto& h = reader->header();
    // Nothing here resamples, and the factor of 16 frames per millisecond used below is right only
    // at this rate.
    if (h.sample_rate != 16000)
        return std::unexpected(VoiceprintError{VoiceprintError::Kind::Decode,
                                               fmt::format("{}: sample rate {} != {}", path.string(), h.sample_rate, 16000)});
    // Sample positions are 32-bit, as the window times are; the sum saturates.
    const std::uint64_t stop_ms = std::min(numeric::add_sat(start_ms, max_ms), end_ms);
    // Positions past the 32-bit range (windows beyond about 74.5 hours) saturate instead of wrapping.
    const auto first = numeric::saturate_cast<std::uint32_t>(std::uint64_t{start_ms} * 16);
    // The window is half open: start 1000, end 5000 and max 2000 stop at 3000 ms, which gives
    // frames 16000 up to but not including 48000.
    const auto last = numeric::saturate_cast<std::uint32_t>(stop_ms * 16);
    // Catches a zero max_ms and an end at or before the start. Without it, a last below first
    // would wrap in the unsigned subtraction below.
    if (last <= first) return std::vector<std::int16_t>{};
    if (auto s = reader->seek_frame(first); !s)
        return std::unexpected(VoiceprintError{VoiceprintError::Kind::Decode, fmt::format("{}: seek: {}", path.string(), s.error().text)});
    auto raw = reader->read_frames_i16(last - first);
    // A failed read counts as no audio, whereas a failed open or seek is reported as an error.
    if (!raw) return std::vector<std::int16_t>{};
    const std::size_t channels = h.channels;
    std::vector<std::int16_t> out;
    out.reserve(raw->samples.size() / channels);
    // The bound admits whole frames only, so leftover samples of an incomplete last frame are
    // dropped.
    for (std::size_t i = 0; i + channels <= raw->samples.size(); i += channels) {
        std::int32_t sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += raw->samples[i + c];
        // The channel count is cast to a signed type because dividing by a size_t would turn a
        // negative sum into a huge value. The division truncates toward zero: -3 and 0 average to
        // -1.
        out.push_back(static_cast<std::int16_t>(std::clamp<std::int32_t>(sum / static_cast<std::int32_t>(channels), -32768, 32767)));
    }
    return out;
}

voxseg::RunOptions pipeline_run_options() {
    voxseg::RunOptions o;
    o.fb = 3.0;
    return o;
}

std::expected<std::vector<voxseg::segment::SpeakerSegment>, std::string> diarize_with_pipeline(std::span<const float> samples) {
    const char* env = std::getenv("VOXSEG_MODELS_DIR");
    // A variable set to nothing counts as unset; otherwise the model names would be looked up
    // relative to the working folder.
    if (!env || *env == '\0') return std::unexpected(std::string("VOXSEG_MODELS_DIR unset (no diarization models)"));
    return diarize_with_pipeline_at(samples, env);
}

std::expected<std::vector<voxseg::segment::SpeakerSegment>, std::string> diarize_with_pipeline_at(std::span<const float> samples,
                                                                                                  const std::filesystem::path& dir) {
    voxseg::PipelineConfig config;
    config.segmentation_model = dir / "segmentation-3.0.onnx";
    config.embedding_model = dir / "wespeaker-voxceleb-resnet34.onnx";
    config.plda_dir = dir;
    // Built anew on each call and destroyed on return, so calls share no pipeline.
    auto pipeline = voxseg::pipeline::Pipeline::create(std::move(config));
    if (!pipeline) return std::unexpected("voxseg build: " + pipeline.error().message());
    auto result = pipeline->run(samples, "session", pipeline_run_options());
    if (!result) return std::unexpected("voxseg run: " + result.error().message());
    return voxseg::segment::to_segments(result->activations, 0.016875, 0.0619375);
}

}  // namespace voiceprints
