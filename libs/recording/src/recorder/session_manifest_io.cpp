/*
 * Reads and patches a session's manifest for callers that have a path rather than a SessionFolder,
 * reusing the recorder's error mapping.
 */
#include "session_manifest_io.hpp"

#include "recording/recorder/session_folder.hpp"

namespace recording {

std::expected<records::SessionManifest, RecordingError> session_manifest(const std::filesystem::path& session_dir,
                                                                         std::expected<records::SessionManifest, records::ManifestError> read) {
    auto folder = recorder::folder_of(session_dir, std::move(read));
    if (!folder) return std::unexpected(folder.error());
    return std::move(folder->manifest);
}

// Writes straight through the store, so a SessionFolder already held for this session keeps its
// old copy; recorder::update_manifest refreshes it.
std::expected<void, RecordingError> patch_session_manifest(const std::filesystem::path& session_dir,
                                                           const std::function<void(records::SessionManifest&)>& change) {
    if (auto r = records::update_manifest(session_dir, change); !r)
        return std::unexpected(recorder::manifest_store_error(r.error()));
    return {};
}

}  // namespace recording
