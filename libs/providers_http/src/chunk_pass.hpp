#pragma once
// What the transcription pass and the pass ahead of it share: where a chunk's files lie, which
// microphone file is read, the transcription of one chunk, and the answers kept ahead.
#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "providers_http/orchestrator.hpp"

namespace providers_http::orchestrator::detail {

// The file `name` beside the chunk's system file (chunks/NNNN when the manifest names none),
// confined to the session folder; the refusal's text otherwise.
std::expected<std::filesystem::path, std::string> chunk_file_path(const std::filesystem::path& session_dir, const ChunkRef& chunk,
                                                                  std::string_view name);

// The microphone-side file the pass reads: the echo-cancelled one when the manifest names it and it
// is there, else the raw one (`fell_back` then tells that the echo-cancelled one was missing).
struct MicTrack {
    records::TrackKind kind = records::TrackKind::mic;
    std::string relative;
    bool fell_back = false;
};
MicTrack mic_track_of(const std::filesystem::path& session_dir, const ChunkRef& chunk);

// Transcribes one chunk afresh: the microphone side, then the system side.
std::expected<records::ChunkTranscript, ProviderHttpError> transcribe_chunk(const TrackContext& context,
                                                                           const std::filesystem::path& session_dir,
                                                                           const ChunkRef& chunk);

// What a chunk's answer is made from as the files stand now (see transcribe_ahead); empty when
// the chunk's folder is outside the session folder.
std::string chunk_inputs(const BatchAsrEngine& engine, const std::filesystem::path& session_dir, const ChunkRef& chunk,
                         const std::optional<std::string>& language);

inline constexpr std::string_view kCheckpointName = "transcript.json";
inline constexpr std::string_view kAheadName = "transcript.ahead.json";

// The answer kept at `path` when it was made from `inputs`; none otherwise (silently).
std::optional<records::ChunkTranscript> read_ahead(const std::filesystem::path& path, std::string_view inputs);
std::expected<void, std::string> write_ahead(const std::filesystem::path& path, std::string_view inputs,
                                             const records::ChunkTranscript& chunk);

}  // namespace providers_http::orchestrator::detail
