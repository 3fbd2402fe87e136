#pragma once
// Decoding of an audio file the user imports as a meeting, with a verdict on how usable it is.
#include <cstdint>
#include <expected>
#include <filesystem>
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
    enum class Kind { Io, Decode, NoAudio };
    Kind kind = Kind::Decode;
    std::string detail;  // the system error (Io) or the decoder's description (Decode)
    // "io: ...", "could not decode this audio (unsupported or corrupt file): ...",
    // "the file contains no audio".
    std::string message() const;
};

// Decodes MP3, AAC, FLAC, Vorbis, ALAC or PCM from MP4, Ogg or RIFF WAVE files, or bare MP3,
// ADTS AAC and FLAC streams; averages the channels and converts to 16 kHz. The decoder reads
// only this one file: references to other files or URLs inside it are never followed.
std::expected<ImportedAudio, ImportDecodeError> decode_audio_file(const std::filesystem::path& path);

struct QualityVerdict {
    bool quality_ok = true;
    std::string quality_note;
};

// Notes a very quiet source, clipping above 1 % of the samples and a source rate below 16 kHz.
QualityVerdict assess_source_quality(std::span<const std::int16_t> samples, std::uint32_t source_rate);

}  // namespace recording::import
