#pragma once
// Archive segments encoded ahead, while the meeting is still recorded, kept in the session's
// archive_segments/ folder until meeting.opus is built. Each file holds one segment and the key
// of what it was encoded from (files, their place in the tracks, the levels, the encoder); the
// build takes a segment only when its key is the one it would encode from now, so a stale or
// broken file costs a fresh encode and never changes the archive.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive_encoder.hpp"
#include "archive/archive_levels.hpp"

namespace recording::compress {

std::filesystem::path segment_store_dir(const std::filesystem::path& session_dir);

// The segment stored for `seg` when its key is `key`; nothing for a missing, other or broken file.
std::optional<EncodedSegment> load_segment(const std::filesystem::path& session_dir, std::size_t seg, std::string_view key);

// Writes the segment atomically; false when it could not be written (the build then encodes it).
bool store_segment(const std::filesystem::path& session_dir, std::size_t seg, std::string_view key, const EncodedSegment& segment);

// What reading a 16-bit mono chunk file through found, kept beside the segments so the build after
// stop reads again only the files it has no figures for. Keyed by the file's relative path, a
// newline and its identity (see file_identity).
struct ScannedTrack {
    std::size_t length = 0;
    std::uint32_t rate = 0;
    TrackLevel level;
};
using ScanCache = std::map<std::string, ScannedTrack>;

ScanCache load_scans(const std::filesystem::path& session_dir);
void store_scans(const std::filesystem::path& session_dir, const ScanCache& scans);

// Drops the folder once the archive no longer needs it.
void remove_segment_store(const std::filesystem::path& session_dir);

}  // namespace recording::compress
