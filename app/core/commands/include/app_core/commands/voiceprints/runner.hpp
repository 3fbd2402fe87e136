#pragma once
// One side of a recorded session diarized by the voxseg pipeline: the side's chunk WAVs joined into
// one signal, every transcript segment given the cluster of the speaker turn that overlaps it most,
// the uncovered ones filled from their neighbours, and clusters of alike voices joined with the
// voiceprint model. Writes nothing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app_core/commands/voiceprints/segments.hpp"
#include "app_core/error.hpp"
#include "onnxrt/onnxrt.hpp"
#include "records/manifest_parts.hpp"
#include "records/transcript.hpp"
#include "voxseg/segment.hpp"

namespace app_core::commands::voiceprints {

// Every segment of one side (chunk, track, segment order) and its cluster. Either every entry is set
// or none; the runner's numbers are dense and follow first appearance.
struct SideClusters {
    std::vector<SegmentRef> segments;
    std::vector<std::optional<std::uint32_t>> cluster_of;
    std::uint32_t cluster_count = 0;  // highest number + 1, 0 when none is set
};

// The side's chunk WAVs joined in transcript chunk order; offsets_s[c] is where transcript chunk c
// starts, in seconds. An unreadable WAV is padded with its duration_seconds of silence (or skipped
// when unknown), with a Warn line.
struct SideAudio {
    std::vector<float> samples;
    std::vector<double> offsets_s;
};
SideAudio side_audio(std::span<const records::ChunkTranscript> chunks, std::span<const records::ChunkManifest> manifest_chunks,
                     const std::filesystem::path& session_dir, bool mic);

// Each segment takes the turn that overlaps it most (ties: the earlier turn), labels numbered by first
// use; then uncovered segments take the cluster before them, or the first one.
std::vector<std::optional<std::uint32_t>> assign_turns(std::span<const records::ChunkTranscript> chunks,
                                                       std::span<const SegmentRef> segments, std::span<const double> offsets_s,
                                                       std::span<const voxseg::segment::SpeakerSegment> turns);

// Unset entries take the nearest set one before them in list order, those before the first set one
// take the first; all stay unset when none is set.
void fill_from_neighbours(std::vector<std::optional<std::uint32_t>>& cluster_of);

// mic false: the system side. An expected count of 0 counts as none; it only bounds the count reduction.
std::expected<SideClusters, error::AppError> run_diarization(std::span<const records::ChunkTranscript> chunks,
                                                             std::span<const records::ChunkManifest> manifest_chunks,
                                                             const std::filesystem::path& session_dir, bool mic,
                                                             std::optional<std::uint64_t> expected,
                                                             const onnxrt::Session& model);

// Whether the session's transcript (dedup first) has segments and none of them a speaker id; every
// failure answers false.
bool needs_diarization(const std::filesystem::path& profile, std::string_view session_id);

// What the refinement passes read besides the clusters.
struct RefineInputs {
    std::span<const SegmentRef> segments;
    std::span<const records::ChunkTranscript> chunks;
    std::span<const records::ChunkManifest> manifest_chunks;
    const std::filesystem::path& session_dir;
    bool mic = false;
    const onnxrt::Session& model;
};

// Joins clusters whose voices (one embedding of up to 30 s of each cluster's best speech) have a
// similarity of at least 0.55, most alike first.
std::vector<std::optional<std::uint32_t>> merge_cluster_centroids(const RefineInputs& in,
                                                                  std::vector<std::optional<std::uint32_t>> cluster_of);
// Joins the two most alike clusters (mean segment embeddings) until n of those with embeddings remain.
std::vector<std::optional<std::uint32_t>> reduce_cluster_count(const RefineInputs& in,
                                                               std::vector<std::optional<std::uint32_t>> cluster_of,
                                                               std::uint64_t n);

// The merge steps of both passes over voices in ascending cluster order, as a renaming table.
struct MergeEntry {
    std::uint32_t cluster = 0;
    std::vector<float> vector;
    std::uint32_t count = 1;
};
using Renaming = std::map<std::uint32_t, std::uint32_t>;
// Pairs of equal non-zero length at or above the threshold, best first; a merged vector is the plain mean.
Renaming merge_alike(std::vector<MergeEntry> entries, float threshold);
// The best pair, whatever its similarity, until n entries remain; means weighted by member counts.
Renaming merge_down_to(std::vector<MergeEntry> entries, std::uint64_t n);
// Applies the table and numbers the results 0, 1, 2 … in order of first appearance.
std::vector<std::optional<std::uint32_t>> renumber_clusters(std::span<const std::optional<std::uint32_t>> cluster_of,
                                                            const Renaming& renaming);

}  // namespace app_core::commands::voiceprints
