/*
 * Keeps a session manifest's speaker labels and cluster sides in step with its clusters, and finds
 * the clusters that still have no label. Changes to the manifest go through
 * update_session_manifest as a callback that edits it in place. The lookup of unlabelled clusters
 * only reads, joining the speaker ids in the transcript with the labels in the manifest.
 */
#include "app_core/commands/voiceprints/speaker_map.hpp"

#include <algorithm>

#include "app_core/sessions/session_transcript.hpp"
#include "app_core/paths.hpp"
#include "logging/log.hpp"
#include "records/manifest_store.hpp"
#include "records/transcript.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::voiceprints {
namespace fs = std::filesystem;
using error::AppError;

namespace {
constexpr std::string_view kLogTarget = "app_core::commands::voiceprints";

// The error_code overload keeps a path that cannot be examined from throwing; it counts as no
// folder.
bool folder_exists(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(dir, ec);
}
}  // namespace

std::expected<void, recording::RecordingError> update_session_manifest(
    recording::recorder::SessionFolder& session, const std::function<void(records::SessionManifest&)>& change) {
    return recording::recorder::update_manifest(session, change);
}

// Sides and labels of clusters outside live_clusters are dropped, while labels of live clusters
// stay as they are. An empty live_clusters therefore clears every earlier side and label.
std::expected<void, recording::RecordingError> save_speaker_map(recording::recorder::SessionFolder& session,
                                                                const std::vector<records::ClusterSide>& sides,
                                                                const std::set<std::uint32_t>& live_clusters) {
    return update_session_manifest(session, [&](records::SessionManifest& m) {
        std::erase_if(m.cluster_sides, [&](const records::ClusterSide& s) { return !live_clusters.contains(s.cluster_id); });
        // Appended after the pruning, so the new sides are not filtered by live_clusters.
        m.cluster_sides.insert(m.cluster_sides.end(), sides.begin(), sides.end());
        std::erase_if(m.speaker_map, [&](const records::SpeakerLabel& l) { return !live_clusters.contains(l.cluster_id); });
        m.interrupted = false;
    });
}

// Removes only the link to a voiceprint and its confidence; the label entry itself stays, so the
// cluster still counts as labelled. A cluster without a label or link is a success too, noted in
// the debug log.
std::expected<void, AppError> detach_speaker_voiceprint(const state::AppState& app, std::string_view session_id,
                                                        std::uint32_t cluster_id) {
    const fs::path dir = paths::session_dir(app.profile_dir(), session_id);
    if (!folder_exists(dir)) return std::unexpected(AppError::session_not_found(std::string(session_id)));
    auto session = recording::recorder::folder_of(dir, records::load_manifest(dir));
    if (!session) return std::unexpected(AppError::recording(session.error().message()));
    bool changed = false;
    auto updated = update_session_manifest(*session, [&](records::SessionManifest& m) {
        for (auto& label : m.speaker_map) {
            if (label.cluster_id != cluster_id) continue;
            // Read before the resets below, which would otherwise hide that a link existed. The
            // earlier value is kept in the expression so a later label for the same cluster cannot
            // turn it back to false.
            changed = changed || label.voiceprint_id || label.match_confidence;
            label.voiceprint_id.reset();
            label.match_confidence.reset();
        }
    });
    // Checked before the flag is used, so a failed update is reported as an error and not as a
    // missing link.
    if (!updated) return std::unexpected(AppError::recording(updated.error().message()));
    if (!changed)
        logging::debug(kLogTarget, "detach_speaker_voiceprint: session {} cluster {} had no voiceprint link", session_id,
                       cluster_id);
    return {};
}

// Returns each unlabelled speaker id once, in order of first appearance. With speakers 3, 1, 3, 2
// in the transcript and a label for 1, the result is 3, 2. Segments without a speaker id are
// passed over.
std::expected<std::vector<std::uint32_t>, AppError> collect_unlabeled_clusters(const fs::path& session_dir) {
    const auto file = sessions::find_transcript_file(session_dir);
    // A session without a transcript has no clusters to name, so this is an empty list, while a
    // transcript that cannot be read or parsed is an error.
    if (!file) return std::vector<std::uint32_t>{};
    auto bytes = syncsafe::read_own_file(*file);
    if (!bytes) return std::unexpected(AppError::io(bytes.error().message()));
    auto transcript = records::SessionTranscript::deserialize(*bytes);
    if (!transcript) return std::unexpected(AppError::config("parse transcript: " + transcript.error()));
    std::set<std::uint32_t> labelled;
    // A manifest that fails to load leaves the set empty, so every speaker in the transcript is
    // then reported as unlabelled.
    if (auto manifest = records::load_manifest(session_dir))
        for (const auto& l : manifest->speaker_map) labelled.insert(l.cluster_id);
    std::vector<std::uint32_t> out;
    for (const auto& chunk : transcript->chunks)
        for (const auto& track : chunk.tracks)
            for (const auto& segment : track.segments)
                if (segment.speaker_id && !labelled.contains(*segment.speaker_id) &&
                    std::ranges::find(out, *segment.speaker_id) == out.end())
                    out.push_back(*segment.speaker_id);
    return out;
}

std::expected<std::vector<std::uint32_t>, AppError> unlabeled_clusters(const state::AppState& app, std::string_view session_id) {
    const fs::path dir = paths::session_dir(app.profile_dir(), session_id);
    if (!folder_exists(dir)) return std::unexpected(AppError::session_not_found(std::string(session_id)));
    return collect_unlabeled_clusters(dir);
}

}  // namespace app_core::commands::voiceprints
