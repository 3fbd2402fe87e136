#pragma once
// meeting.opus: the session's whole recording as a two-channel Ogg Opus file at 16 kHz,
// channel 0 the microphone, channel 1 the system track.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recording/recorder/errors.hpp"
#include "records/manifest.hpp"

namespace recording::compress {

// The bitrate every caller builds the archive at.
inline constexpr std::uint32_t kMeetingOpusKbps = 24;

// The files of one chunk as the session's manifest lists them, relative to the session folder.
struct ArchiveChunk {
    std::uint32_t index = 0;
    std::string mic_wav_relative;
    std::string system_wav_relative;
    std::optional<std::string> mic_aec_wav_relative;
    std::optional<std::string> mic_dn_wav_relative;
};

// Builds meeting.opus in `session_dir` from the chunks in index order (the microphone side from
// the denoised file when it exists, else the echo-cancelled one, else mic.wav), written to a
// temporary file and renamed over the archive. A chunk whose path leads outside the session folder
// is left out with a warning (a processed mic file's path: the chunk keeps mic.wav), and nothing
// outside is read. Answers the archive's size in bytes. The bitrate snaps to 16, 20, 24, 32 or 48 kbps.
std::expected<std::uint64_t, RecordingError> encode_meeting_opus(const std::filesystem::path& session_dir,
                                                                 std::span<const ArchiveChunk> chunks,
                                                                 std::uint32_t bitrate_kbps);

// Encodes ahead, into the session's archive_segments/ folder, the archive segments that `chunks`
// (closed ones) fill completely, at the levels of the audio so far. encode_meeting_opus later takes
// each one whose files, place and levels are still the same, and encodes the rest as it would have;
// the archive is the same either way. Stops between blocks once `stop` is set. Answers how many
// segments it encoded.
std::expected<std::size_t, RecordingError> prebuild_archive_segments(const std::filesystem::path& session_dir,
                                                                     std::span<const ArchiveChunk> chunks,
                                                                     std::uint32_t bitrate_kbps, const std::atomic<bool>& stop);

// The manifest's chunks as the archive reads them.
std::vector<ArchiveChunk> archive_chunks(const records::SessionManifest& manifest);

// Builds meeting.opus from the chunks that the session's manifest.json lists (what finalize and
// the integrity repair call). Fails as loading the manifest does, or as encode_meeting_opus.
std::expected<std::uint64_t, RecordingError> encode_session_archive(const std::filesystem::path& session_dir,
                                                                    std::uint32_t bitrate_kbps);

struct DecodedOpus {
    std::uint8_t channels = 1;
    std::vector<std::int16_t> samples;  // 16 kHz, interleaved when there are two channels
};

// Every decoded frame of the archive (no pre-skip, no end trimming).
std::expected<DecodedOpus, RecordingError> decode_opus(const std::filesystem::path& path);

struct SplitTracks {
    std::vector<std::int16_t> mic;
    std::vector<std::int16_t> system;
};

// Below two channels both tracks are copies; otherwise pairs go mic, system, and an odd last
// sample ends both tracks.
SplitTracks split_channels(std::uint8_t channels, std::span<const std::int16_t> samples);

}  // namespace recording::compress
