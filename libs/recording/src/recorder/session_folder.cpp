/*
 * Creates a session folder on disk and keeps its manifest in step with the copy held in
 * SessionFolder. A new session goes from first_manifest to create_session, while folder_of wraps a
 * manifest that was already read. Later edits go through update_manifest, and create_chunk_dir
 * picks the next index from the in-memory chunk list, so that copy has to be current. Failures of
 * the manifest store are turned into RecordingError values on the way out.
 */
#include "recording/recorder/session_folder.hpp"

#include <fmt/format.h>

#include <utility>

#include "recording/recorder/chunk_paths.hpp"
#include "records/manifest_store.hpp"
#include "records/manifest_views.hpp"
#include "syncsafe/syncsafe.hpp"

namespace recording::recorder {
namespace fs = std::filesystem;
RecordingError manifest_store_error(const records::ManifestError& e) {
    if (e.is_io()) return RecordingError::io(e.path, e.cause, e.code);
    return RecordingError::manifest(e.message);
}

records::SessionManifest first_manifest(const SessionStart& start) {
    records::SessionManifest m;
    m.schema_version = records::kManifestSchemaVersion;
    m.session_id = start.session_id;
    // A negative start time becomes 0, and the first segment below reuses the clamped value.
    m.created_at_unix_seconds = start.created_at_unix_seconds < 0 ? 0 : start.created_at_unix_seconds;
    m.sample_rate = start.sample_rate;
    m.channels = 1;
    m.mic_source_id = start.mic_source_id;
    m.mic_source_node_name = start.mic_source_node_name;
    m.mic_source_description = start.mic_source_description;
    m.system_source_id = start.system_source_id;
    m.system_source_node_name = start.system_source_node_name;
    m.system_source_description = start.system_source_description;
    m.aec_mode = start.aec_mode;
    m.meeting_id = records::new_meeting_id();
    // The segment starts at chunk 1 with its end values unset, which is the open state apply_stop
    // searches for at stop.
    m.recording_segments.push_back({m.created_at_unix_seconds, std::nullopt, 1, std::nullopt});
    m.single_local_speaker = true;
    return m;
}

std::expected<SessionFolder, RecordingError> create_session(const fs::path& dir, const records::SessionManifest& manifest) {
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link at dir counts as existing. If
    // the check itself fails for another reason, control falls through to create_dir_all.
    if (fs::symlink_status(dir, ec).type() != fs::file_type::not_found && !ec)
        return std::unexpected(RecordingError::session_dir_exists(dir));
    if (auto made = syncsafe::create_dir_all(dir / "chunks"); !made) return std::unexpected(RecordingError::io(dir, made.error()));
    if (auto saved = records::save_manifest(dir, manifest); !saved) return std::unexpected(manifest_store_error(saved.error()));
    return SessionFolder{manifest, dir};
}

std::expected<SessionFolder, RecordingError> folder_of(const fs::path& dir,
                                                       std::expected<records::SessionManifest, records::ManifestError> read) {
    if (!read) {
        std::error_code ec;
        // Only an I/O failure can mean a missing folder. A manifest that was read but rejected
        // keeps its own error, and a dir that is a plain file is reported as not found.
        if (read.error().is_io() && !fs::is_directory(dir, ec)) return std::unexpected(RecordingError::session_dir_not_found(dir));
        return std::unexpected(manifest_store_error(read.error()));
    }
    return SessionFolder{std::move(*read), dir};
}

std::expected<void, RecordingError> update_manifest(SessionFolder& folder,
                                                    const std::function<void(records::SessionManifest&)>& change) {
    // Stays empty until the change has run, which tells a failure before the edit, where
    // folder.manifest is left alone, from one after it.
    std::optional<records::SessionManifest> changed;
    auto updated = records::update_manifest(folder.dir, [&](records::SessionManifest& m) {
        change(m);
        changed = m;
    });
    if (!updated) {
        // Only the save can fail with an I/O error once the change has run: keep what was meant to be written.
        if (changed && updated.error().is_io()) folder.manifest = std::move(*changed);
        return std::unexpected(manifest_store_error(updated.error()));
    }
    folder.manifest = std::move(*updated);
    return {};
}

// Four digits is a minimum width, not a limit: 7 gives "0007" and 12345 gives "12345".
std::string chunk_folder_name(std::uint32_t index) { return fmt::format("{:04}", index); }

// The padding must match chunk_folder_name, or the relative path would not lead to the directory
// create_chunk_dir made.
std::string chunk_relative(std::uint32_t index, std::string_view file_name) {
    return fmt::format("chunks/{:04}/{}", index, file_name);
}

std::expected<ChunkDir, RecordingError> create_chunk_dir(const SessionFolder& folder, std::uint32_t at_least) {
    const auto& chunks = folder.manifest.chunks;
    // Numbering continues from the last listed chunk, so the list must end with the highest index.
    // After chunk 4, an at_least of 2 gives 5 and an at_least of 7 gives 7. The manifest is not
    // changed here, so the index stays free until the caller records the chunk.
    std::uint32_t index = chunks.empty() ? 1 : chunks.back().index + 1;
    if (index < at_least) index = at_least;
    fs::path path = folder.dir / "chunks" / chunk_folder_name(index);
    if (auto made = syncsafe::create_dir_all(path); !made) return std::unexpected(RecordingError::io(path, made.error()));
    return ChunkDir{index, std::move(path)};
}

std::expected<fs::path, RecordingError> resolve_relative(const fs::path& dir, std::string_view relative) {
    return confined_chunk_path(dir, relative);
}

// Best effort: an unreadable or unparsable manifest gives a default summary instead of an error.
ProbeSummary read_probe(const fs::path& dir) {
    ProbeSummary summary;
    auto bytes = records::load_manifest_text(dir);
    if (!bytes) return summary;
    auto probe = records::recorder::Probe::from_json(*bytes);
    if (!probe) return summary;
    summary.mic_source_description = std::move(probe->mic_source_description);
    summary.single_local_speaker = probe->single_local_speaker.value_or(true);
    // Each chunk is compared with the first. Flags of true, true report true, while true, false
    // leave the summary field at its default. With no chunks the loop never runs, agreed stays
    // true and the result is false.
    bool agreed = true;
    for (const auto& c : probe->chunks) agreed = agreed && c.mic_voice_processed == probe->chunks.front().mic_voice_processed;
    if (agreed) summary.mic_voice_processed = !probe->chunks.empty() && probe->chunks.front().mic_voice_processed;
    return summary;
}

}  // namespace recording::recorder
