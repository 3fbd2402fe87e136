#pragma once
// WAV files in and out: every stage after the recording reads and writes chunk audio here.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "transcript/error.hpp"

namespace transcript::wav_io {

enum class SampleFormat { Int, Float };

struct WavHeader {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;
    SampleFormat format = SampleFormat::Int;
    std::uint64_t data_bytes = 0;  // as the header announces it
};

// Interleaved samples as read; `tail` is set when the data broke off before its announced end.
template <typename T>
struct RawSamples {
    std::vector<T> samples;
    std::optional<WavSourceError> tail;
};

// The RIFF/WAVE reader: integer PCM of 8, 16, 24 and 32 bits and 32-bit float, any channel
// count and rate.
class WavReader {
public:
    static std::expected<WavReader, WavError> open(const std::filesystem::path& path);
    WavReader(WavReader&&) noexcept;
    WavReader& operator=(WavReader&&) noexcept;
    ~WavReader();

    const WavHeader& header() const { return header_; }
    const std::filesystem::path& path() const { return path_; }

    // Every sample scaled to about [-1, 1): integers by 2^(bits-1), 8-bit as (byte - 128).
    RawSamples<float> read_f32();
    // Integer samples of at most 16 bits as they are (8-bit as byte - 128, not rescaled).
    // Float files fail with a format error, wider integers with "sample too wide".
    std::expected<RawSamples<std::int16_t>, WavSourceError> read_i16_exact();

private:
    WavReader() = default;
    template <typename T, typename Convert>
    RawSamples<T> read_all(Convert convert);

    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    WavHeader header_;
};

struct DecodedWavF32 {
    std::vector<float> samples;  // mono
    std::uint32_t sample_rate = 0;
};
struct DecodedWavI16 {
    std::vector<std::int16_t> samples;  // mono
    std::uint32_t sample_rate = 0;
};
struct WavInfo {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

// Reads a file and mixes it down to mono. A damaged tail is tolerated once a sample was read
// (logged as a warning under "transcript::wav_io").
std::expected<DecodedWavF32, WavError> read_wav_f32(const std::filesystem::path& path);
std::expected<DecodedWavI16, WavError> read_wav_i16(const std::filesystem::path& path);
// The header only.
std::expected<WavInfo, WavError> open_wav(const std::filesystem::path& path);
// 16-bit mono PCM with the 44-byte header. The file appears whole or not at all: it is written
// beside the target, flushed to disk and renamed over it.
std::expected<void, WavError> write_wav_i16(const std::filesystem::path& path,
                                            const std::vector<std::int16_t>& samples,
                                            std::uint32_t sample_rate);
// The transcript library's form of a WAV failure: Io at the file, with the reader's message.
TranscriptError wav_error_at(const WavError& error);

}  // namespace transcript::wav_io
