#pragma once
// What the gate and the de-duplication share: the two tracks of a chunk, their audio confined to
// the session folder, and the level arithmetic over 16-bit samples.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

#include "records/transcript.hpp"
#include "transcript/error.hpp"
#include "wav/wav_io.hpp"

namespace transcript::chunk_audio {

// Indexes of the first mic-side track (kind not system) and the first system track.
struct TrackPair {
    std::size_t mic = 0;
    std::size_t system = 0;
};
std::optional<TrackPair> track_pair(const records::ChunkTranscript& chunk);

// The track's WAV as 16-bit mono. A path leading out of the session folder fails like a file that
// does not read: Io at the joined path.
std::expected<wav::DecodedWavI16, TranscriptError> read_track(const std::filesystem::path& session_dir,
                                                                 const records::TrackTranscript& track);

// samples × 1000 / max(rate, 1), kept as 32 bits.
std::uint32_t duration_ms(const wav::DecodedWavI16& wav);
// Samples of [start_ms, end_ms) at the recording's rate, both ends clamped to the sample count.
std::span<const std::int16_t> span_ms(const wav::DecodedWavI16& wav, std::uint64_t start_ms, std::uint64_t end_ms);
// 20 × log10(rms / 32767) with the RMS in double, rounded to float; -120 for an empty range or an
// RMS below 1e-9.
float rms_level(std::span<const std::int16_t> samples);

}  // namespace transcript::chunk_audio
