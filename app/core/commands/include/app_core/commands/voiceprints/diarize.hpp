#pragma once
// Speaker clusters for a finished session: the sides to (re)label, labelled by a fast path that reads
// no audio, the voxseg pipeline when this machine asks for it, or k-means over voice embeddings (also
// the pipeline's fallback); then the manifest's sides, the transcript's speaker ids and transcript.md.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "app_core/commands/voiceprints/runner.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "records/ipc_requests.hpp"

namespace app_core::commands::voiceprints {

struct DiarizeSummary {
    std::uint32_t speakers = 0;          // highest cluster number written + 1
    std::uint32_t segments_labeled = 0;  // segments whose speaker_id this run set
    bool operator==(const DiarizeSummary&) const = default;
};

// What a route produces for the whole session.
struct SessionLabels {
    std::vector<SegmentRef> segments;
    std::vector<std::optional<std::uint32_t>> cluster_of;
    std::vector<records::ClusterSide> sides;     // of the clusters this run creates
    std::set<std::uint32_t> kept_clusters;       // the untouched side's, whose manifest entries survive
};

// Blocking (file reads, model runs). Labels the chosen sides (all of them without a choice) and
// answers what it wrote.
std::expected<DiarizeSummary, error::AppError> diarize_session(const state::AppState& app, std::string_view session_id,
                                                               std::optional<std::uint32_t> expected_speakers,
                                                               std::optional<records::DiarizeTrack> track);
// As diarize_session on both sides, for finalize: a voiceprint model that is not installed is
// ModelMissing ("voiceprint"), so finalize can go on without speakers; other failures as there.
std::expected<DiarizeSummary, error::AppError> diarize_for_finalize(const state::AppState& app, std::string_view session_id,
                                                                    std::optional<std::uint32_t> expected_speakers);

// The caller's count (0: none); without one TAMSU_DIARIZE_MAX_SPEAKERS when it is a positive decimal
// ("+" allowed, nothing else).
std::optional<std::uint64_t> max_speakers(std::optional<std::uint32_t> expected);
// The speaker ids set on the side's segments.
std::set<std::uint32_t> speaker_ids_on_side(std::span<const records::ChunkTranscript> chunks, bool mic);
// The normalised sum of the embeddings (each cut to the first one's length); none for none.
std::optional<std::vector<float>> local_voice_vector(std::span<const SegmentEmbedding> embedded);
// K-means over the embedded segments (estimated count without a known one), clusters matching the
// local voice joined, the other segments filled from their neighbours in list order. `segments` is
// left empty: the caller keeps them.
SideClusters cluster_and_match(std::size_t segment_count, std::span<const SegmentEmbedding> embedded,
                               std::optional<std::uint64_t> known, const std::optional<std::vector<float>>& local_voice);
SideClusters cluster_mic_side_kmeans(std::span<const records::ChunkTranscript> chunks,
                                     std::span<const records::ChunkManifest> manifest_chunks,
                                     const std::filesystem::path& session_dir, const onnxrt::Session& model,
                                     std::optional<std::uint64_t> known);
// Offset n and the sides: 0 .. n-1 remote, then n .. n+m-1 room.
std::pair<std::uint32_t, std::vector<records::ClusterSide>> sides_for_both(std::uint32_t system_count, std::uint32_t mic_count);

// The labels of one effective track from the two sides' results (the side not needed may be empty).
SessionLabels labels_for_track(records::DiarizeTrack effective, std::span<const records::ChunkTranscript> chunks,
                               const SideClusters& system, const SideClusters& mic);

}  // namespace app_core::commands::voiceprints
