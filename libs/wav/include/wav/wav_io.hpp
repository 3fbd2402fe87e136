#pragma once
// WAV files in and out: every stage after the recording reads and writes chunk audio here.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "syncsafe/file.hpp"
#include "wav/error.hpp"
#include "wav/header.hpp"

namespace wav {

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

class WavStreamWriter;

// The RIFF/WAVE reader: integer PCM of 8, 16, 24 and 32 bits and 32-bit float, any channel
// count and rate.
class WavReader {
public:
    // Only a regular file is opened: a FIFO or a device is refused without waiting on it.
    static std::expected<WavReader, WavError> open(const std::filesystem::path& path);
    // Reads a file already opened; `path` names it in errors.
    static std::expected<WavReader, WavError> open(syncsafe::File file, const std::filesystem::path& path);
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
    // Windows of long files: moves to whole frame `frame` of the data (one sample per channel; past
    // the end is allowed and reads nothing), then reads up to `frames` frames from there, interleaved
    // and converted as read_i16_exact does. Reading stops at the data's end; a cut-off frame is
    // dropped and `tail` says why the read stopped early.
    std::expected<void, WavSourceError> seek_frame(std::uint64_t frame);
    std::expected<RawSamples<std::int16_t>, WavSourceError> read_frames_i16(std::uint64_t frames);
    // Whole frames the data holds as far as the file goes (the header's size is only a claim).
    std::uint64_t stored_frames() const;
    // 16-bit mono files: frames [from, from + frames) appended to `out` as they are stored, copied
    // in the kernel where the file system allows. A file that holds fewer is refused before anything
    // is appended, and so is any other format; the read position is left as it was.
    std::expected<void, WavError> copy_frames_i16(std::uint64_t from, std::uint64_t frames, WavStreamWriter& out) const;

private:
    WavReader() = default;
    template <typename T, typename Convert>
    RawSamples<T> read_all(std::uint64_t bytes, std::size_t unit, Convert convert);
    // read_all for samples stored as the host holds them: read straight into the result.
    template <typename T>
    RawSamples<T> read_native(std::uint64_t bytes, std::size_t unit);
    std::expected<RawSamples<std::int16_t>, WavSourceError> read_i16(std::uint64_t bytes, std::size_t unit);

    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    WavHeader header_;
    std::int64_t data_start_ = 0;  // file offset of the first sample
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
std::expected<DecodedWavI16, WavError> read_wav_i16(syncsafe::File file, const std::filesystem::path& path);
// The header only.
std::expected<WavInfo, WavError> open_wav(const std::filesystem::path& path);
// 16-bit mono PCM with the 44-byte header. The file appears whole or not at all: it is written
// beside the target, flushed to disk and renamed over it.
std::expected<void, WavError> write_wav_i16(const std::filesystem::path& path,
                                            const std::vector<std::int16_t>& samples,
                                            std::uint32_t sample_rate);
// The same, as `name` inside the open folder `dir_fd` (temporary file, flush and rename all
// relative to it); `path` names the file in errors.
std::expected<void, WavError> write_wav_i16_at(int dir_fd, const std::string& name, std::span<const std::int16_t> samples,
                                               std::uint32_t sample_rate, const std::filesystem::path& path);

// A 16-bit mono PCM WAV written piece by piece, for audio too long to hold. It is written under a
// temporary name beside the target and appears whole at finish(); a writer dropped before that
// removes its temporary file.
class WavStreamWriter {
public:
    static std::expected<WavStreamWriter, WavError> create(const std::filesystem::path& path, std::uint32_t sample_rate);
    static std::expected<WavStreamWriter, WavError> create_at(int dir_fd, const std::string& name, std::uint32_t sample_rate,
                                                              const std::filesystem::path& path);
    WavStreamWriter(WavStreamWriter&&) noexcept;
    WavStreamWriter& operator=(WavStreamWriter&&) = delete;
    ~WavStreamWriter();

    std::expected<void, WavError> append(std::span<const std::int16_t> samples);
    // Appends `count` little-endian 16-bit samples stored at byte `offset` of the open file `fd`,
    // copied in the kernel where the file systems allow. A file that ends first fails the writer.
    std::expected<void, WavError> append_stored(int fd, std::uint64_t offset, std::uint64_t count);
    // Completes the header's sizes, flushes the file to disk (a flush batch on this thread takes the
    // file's and the folder's flushes) and renames it over the target.
    std::expected<void, WavError> finish();
    std::uint64_t samples() const { return samples_; }

private:
    WavStreamWriter() = default;
    std::expected<void, WavError> flush_buffer();
    std::expected<void, WavError> fail(int err);
    // Ends the writer without a file: closed, its temporary file removed.
    void discard();

    syncsafe::File dir_;
    syncsafe::File file_;
    std::string name_;
    std::string temp_;
    std::filesystem::path path_;
    std::filesystem::path folder_;  // the folder by name, when opened by path: a batch may take its flush
    std::uint32_t rate_ = 0;
    std::uint64_t samples_ = 0;
    std::vector<unsigned char> buf_;
};

}  // namespace wav
