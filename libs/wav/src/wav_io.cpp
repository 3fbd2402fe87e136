/*
 * Decodes a whole WAV file into mono samples at the file's own rate, as floats or as 16-bit
 * integers. The decoding entry points open a WavReader, which has parsed the header by the time it
 * is handed over, then read the samples, pass them through the tail check and average the
 * channels. A damaged tail after at least one sample costs only a log warning, while a failed open
 * or a tail with nothing before it comes back as a WavError. open_wav stops after the header and
 * never reads audio.
 */
#include "wav/wav_io.hpp"

#include <cmath>

#include "logging/log.hpp"

namespace wav {
namespace {

// The target these warnings have always carried, which log filters may name.
constexpr std::string_view kTarget = "transcript::wav_io";

// Keeps the samples before a damaged tail; a file that breaks before its first sample fails.
template <typename T>
std::expected<std::vector<T>, WavError> keep_readable(RawSamples<T> raw, const std::filesystem::path& path) {
    if (raw.tail) {
        // An empty data chunk sets no tail, so it passes as a success with zero samples; only a
        // read that broke off at once fails here.
        if (raw.samples.empty()) return std::unexpected(WavError{*raw.tail, path});
        logging::warn(kTarget, "wav {}: truncated tail ({}); kept {} samples", path.string(), raw.tail->text,
                      raw.samples.size());
    }
    return std::move(raw.samples);
}

// Groups of `channels` consecutive samples become their mean; a short last group averages what it has.
std::vector<float> mix_down(std::vector<float> in, std::size_t channels) {
    if (channels <= 1) return in;
    std::vector<float> out;
    // Rounded up to count the short last group: 5 samples in 2 channels reserve (5 + 1) / 2 = 3.
    out.reserve((in.size() + channels - 1) / channels);
    for (std::size_t i = 0; i < in.size(); i += channels) {
        const std::size_t n = std::min(channels, in.size() - i);
        float sum = 0.0f;
        for (std::size_t k = 0; k < n; ++k) sum += in[i + k];
        out.push_back(sum / static_cast<float>(n));
    }
    return out;
}

std::vector<std::int16_t> mix_down(std::vector<std::int16_t> in, std::size_t channels) {
    if (channels <= 1) return in;
    std::vector<std::int16_t> out;
    out.reserve((in.size() + channels - 1) / channels);
    for (std::size_t i = 0; i < in.size(); i += channels) {
        const std::size_t n = std::min(channels, in.size() - i);
        std::int32_t sum = 0;
        for (std::size_t k = 0; k < n; ++k) sum += in[i + k];
        // The sum fits 32 bits even for 65535 channels at -32768, which gives -2147450880. n is
        // cast to a signed type because dividing by size_t would turn a negative sum into a huge
        // unsigned one. The division drops the fraction towards zero, so -3 over 2 channels gives
        // -1.
        out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(n)));
    }
    return out;
}

std::expected<DecodedWavI16, WavError> read_all_i16(WavReader reader, const std::filesystem::path& path) {
    const WavHeader h = reader.header();
    // 16-bit integers skip the float path, so a mono file comes back exactly as stored; other
    // formats are read as floats and scaled below.
    if (h.format == SampleFormat::Int && h.bits_per_sample == 16) {
        auto raw = reader.read_i16_exact();
        if (!raw) return std::unexpected(WavError{raw.error(), path});
        auto samples = keep_readable(std::move(*raw), path);
        if (!samples) return std::unexpected(samples.error());
        return DecodedWavI16{mix_down(std::move(*samples), h.channels), h.sample_rate};
    }
    auto samples = keep_readable(reader.read_f32(), path);
    if (!samples) return std::unexpected(samples.error());
    const auto mono = mix_down(std::move(*samples), h.channels);
    DecodedWavI16 out{{}, h.sample_rate};
    out.samples.reserve(mono.size());
    for (float x : mono) {
        // Halves away from zero; a NaN in a float file is silence rather than an undefined cast.
        const double v = std::isnan(x) ? 0.0 : std::round(static_cast<double>(x) * 32768.0);
        // Full scale 1.0 becomes 32768, one more than the type holds, and is clamped to 32767;
        // -1.0 fits exactly as -32768. Infinities end at the same two limits.
        out.samples.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
    }
    return out;
}

}  // namespace

std::expected<DecodedWavF32, WavError> read_wav_f32(const std::filesystem::path& path) {
    auto reader = WavReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    auto samples = keep_readable(reader->read_f32(), path);
    if (!samples) return std::unexpected(samples.error());
    return DecodedWavF32{mix_down(std::move(*samples), reader->header().channels), reader->header().sample_rate};
}

std::expected<DecodedWavI16, WavError> read_wav_i16(const std::filesystem::path& path) {
    auto reader = WavReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    return read_all_i16(std::move(*reader), path);
}

std::expected<DecodedWavI16, WavError> read_wav_i16(syncsafe::File file, const std::filesystem::path& path) {
    auto reader = WavReader::open(std::move(file), path);
    if (!reader) return std::unexpected(reader.error());
    return read_all_i16(std::move(*reader), path);
}

std::expected<WavInfo, WavError> open_wav(const std::filesystem::path& path) {
    auto reader = WavReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    return WavInfo{reader->header().sample_rate, reader->header().channels};
}

}  // namespace wav
