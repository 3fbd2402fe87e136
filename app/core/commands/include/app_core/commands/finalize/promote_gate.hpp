#pragma once
// The finalize gate that promotes live_transcript.jsonl to transcript.json when it covers enough of
// the recording and the mic track does not merely repeat the system track; otherwise the cascade
// runs the full transcription pass.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/manifest.hpp"
#include "transcript/echo_direction.hpp"

namespace app_core::commands::finalize {

struct PromoteOutcome {
    std::vector<transcript::echo_direction::CoverageGap> gaps;  // for the gap patch, ascending
    std::vector<transcript::echo_direction::ChunkOffset> chunks;
};

// duration_seconds × 1000, else ended − started × 1000, else 0; saturating at 32 bits.
std::uint32_t chunk_duration_ms(const records::ChunkManifest& chunk);
// One record per manifest chunk in order, each starting where the earlier chunks' durations end.
std::vector<transcript::echo_direction::ChunkOffset> chunk_offsets(const records::SessionManifest& manifest);

// Nothing when the live transcript was not promoted (the reason is logged, or plain from the
// folder); on success transcript.json has been written whole.
std::optional<PromoteOutcome> promote_live_transcript(const std::filesystem::path& session_dir,
                                                      const records::SessionManifest& manifest,
                                                      const std::string& session_id);

}  // namespace app_core::commands::finalize
