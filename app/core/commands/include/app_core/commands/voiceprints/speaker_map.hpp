#pragma once
// What a session calls its clusters: the manifest's speaker_map and cluster_sides, rewritten only
// through one read-modify-write under the session's manifest lock, and the clusters still unnamed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "recording/recorder/session_folder.hpp"

namespace app_core::commands::voiceprints {

// Re-reads manifest.json, applies the change and saves only when the text changed.
std::expected<void, recording::RecordingError> update_session_manifest(
    recording::recorder::SessionFolder& session, const std::function<void(records::SessionManifest&)>& change);

// After a diarization run: keeps the sides and labels of the live clusters, appends the new sides and
// clears `interrupted`.
std::expected<void, recording::RecordingError> save_speaker_map(recording::recorder::SessionFolder& session,
                                                                const std::vector<records::ClusterSide>& sides,
                                                                const std::set<std::uint32_t>& live_clusters);

// Clears voiceprint_id and match_confidence of the cluster's labels; the rest of each label stays.
std::expected<void, error::AppError> detach_speaker_voiceprint(const state::AppState& app, std::string_view session_id,
                                                               std::uint32_t cluster_id);

// Cluster ids on transcript segments that have no speaker_map entry, in order of first appearance.
// No transcript: none. An unreadable manifest counts as no labels.
std::expected<std::vector<std::uint32_t>, error::AppError> collect_unlabeled_clusters(const std::filesystem::path& session_dir);
std::expected<std::vector<std::uint32_t>, error::AppError> unlabeled_clusters(const state::AppState& app,
                                                                              std::string_view session_id);

}  // namespace app_core::commands::voiceprints
