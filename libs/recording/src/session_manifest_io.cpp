/*
 * Loads and changes a session's manifest, turning each manifest error into a RecordingError so
 * that callers handle a single error type.
 */
#include "session_manifest_io.hpp"

namespace recording {

// An I/O failure keeps the manifest's path beside the message, while other kinds carry the message
// alone.
RecordingError manifest_failure(const std::filesystem::path& session_dir, const records::ManifestError& e) {
    if (e.kind == records::ManifestError::Kind::io) return RecordingError::io(records::manifest_path(session_dir), e.message);
    return RecordingError::manifest(e.message);
}

std::expected<records::SessionManifest, RecordingError> load_session_manifest(const std::filesystem::path& session_dir) {
    // With ec passed, a failed lookup yields false instead of throwing, so it too is reported as
    // session_dir_not_found.
    std::error_code ec;
    if (!std::filesystem::is_directory(session_dir, ec)) return std::unexpected(RecordingError::session_dir_not_found(session_dir));
    auto m = records::load_manifest(session_dir);
    if (!m) return std::unexpected(manifest_failure(session_dir, m.error()));
    return std::move(*m);
}

std::expected<void, RecordingError> patch_session_manifest(const std::filesystem::path& session_dir,
                                                           const std::function<void(records::SessionManifest&)>& change) {
    if (auto r = records::update_manifest(session_dir, change); !r)
        return std::unexpected(manifest_failure(session_dir, r.error()));
    return {};
}

}  // namespace recording
