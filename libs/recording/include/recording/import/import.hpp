#pragma once
// Decoding of an audio file the user imports as a meeting, with a verdict on how usable it is.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace recording::import {

struct ImportedAudio {
    std::vector<std::int16_t> samples;  // 16 kHz mono, a whole number of 320-sample frames
    std::string quality_note;           // empty when the source looks fine
    float duration_secs = 0.0f;         // samples / 16000
    bool quality_ok = true;
};

struct ImportDecodeError {
    // Output: the WAV file being written, not the file being imported.
    enum class Kind { Io, Decode, NoAudio, Output };
    Kind kind = Kind::Decode;
    std::string detail;  // the system error (Io), the decoder's description (Decode), the WAV error (Output)
    // "io: ...", "could not decode this audio (unsupported or corrupt file): ...",
    // "the file contains no audio", "write wav: ...".
    std::string message() const;
};

// Sources declaring a lower rate are refused: no real recording has one, and converting it would
// multiply every sample many thousand times.
inline constexpr std::uint32_t kMinSourceRate = 1000;

// Decodes MP3, AAC, FLAC, Vorbis, ALAC or PCM from MP4, Ogg or RIFF WAVE files, or bare MP3,
// ADTS AAC and FLAC streams; averages the channels and converts to 16 kHz. The decoder reads
// only this one file (a regular file): references to other files or URLs inside it are never
// followed.
std::expected<ImportedAudio, ImportDecodeError> decode_audio_file(const std::filesystem::path& path);

struct QualityVerdict {
    bool quality_ok = true;
    std::string quality_note;
};

// What a streamed import ends with: everything of ImportedAudio but the samples.
struct ImportSummary {
    std::uint64_t samples = 0;
    float duration_secs = 0.0f;
    QualityVerdict verdict;
};

// Takes the 16 kHz samples as they come, in whole 320-sample frames; an error text stops the
// import with an Io error.
using SampleSink = std::function<std::expected<void, std::string>(std::span<const std::int16_t>)>;

// decode_audio_file without holding the audio: decoding, conversion and the sink run piece by
// piece, so memory stays the same whatever the file's length.
std::expected<ImportSummary, ImportDecodeError> decode_audio_stream(const std::filesystem::path& path,
                                                                    const SampleSink& sink);

// decode_audio_stream into a 16 kHz mono WAV file, which appears only once the whole file was
// decoded; a failure of the WAV file is an Output error.
std::expected<ImportSummary, ImportDecodeError> decode_audio_to_wav(const std::filesystem::path& path,
                                                                    const std::filesystem::path& wav);

// The verdict's running sums, fed piece by piece.
class QualityMeter {
public:
    void add(std::span<const std::int16_t> samples);
    // Notes a very quiet source, clipping above 1 % of the samples and a source rate below 16 kHz.
    QualityVerdict verdict(std::uint32_t source_rate) const;

private:
    double sum_squares_ = 0;
    std::uint64_t clipped_ = 0;
    std::uint64_t count_ = 0;
};

QualityVerdict assess_source_quality(std::span<const std::int16_t> samples, std::uint32_t source_rate);

}  // namespace recording::import
