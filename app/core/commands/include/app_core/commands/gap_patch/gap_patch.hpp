#pragma once
// Filling the holes of a promoted live transcript: each hole is cut out of the chunk WAVs, run
// through the batch engine on both sides and merged into transcript.json.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "providers_local/batch_engine.hpp"
#include "records/transcript.hpp"
#include "transcript/echo_direction.hpp"

namespace app_core::commands::gap_patch {

inline constexpr std::string_view TEMP_WAV = ".gap-patch.tmp.wav";

struct GapPiece {
    std::uint32_t chunk_index = 0;
    std::uint32_t start_ms = 0;  // from the chunk's start
    std::uint32_t end_ms = 0;    // exclusive
    bool operator==(const GapPiece&) const = default;
};

struct PatchSegments {
    std::vector<records::Segment> segments;  // chunk-relative
    std::uint32_t chunk_index = 0;
    bool system = false;
};

std::vector<GapPiece> split_gaps_by_chunk(const std::vector<transcript::echo_direction::CoverageGap>& gaps,
                                          const std::vector<transcript::echo_direction::ChunkOffset>& chunks);

// The number of new segments that carried text; transcript.json is rewritten only on success.
std::expected<std::uint64_t, std::string> patch_gaps(const std::filesystem::path& session_dir,
                                                     const providers_local::BatchAsrEngine& engine,
                                                     const std::vector<transcript::echo_direction::CoverageGap>& gaps,
                                                     const std::vector<transcript::echo_direction::ChunkOffset>& chunks);

void merge_patch_segments(records::SessionTranscript& transcript, std::vector<PatchSegments> patches);

}  // namespace app_core::commands::gap_patch
