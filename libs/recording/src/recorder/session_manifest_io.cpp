#include "session_manifest_io.hpp"

#include "recording/recorder/session_folder.hpp"

namespace recording {

std::expected<records::SessionManifest, RecordingError> load_session_manifest(const std::filesystem::path& session_dir) {
    auto folder = recorder::load_manifest(session_dir);
    if (!folder) return std::unexpected(folder.error());
    return std::move(folder->manifest);
}

std::expected<void, RecordingError> patch_session_manifest(const std::filesystem::path& session_dir,
                                                           const std::function<void(records::SessionManifest&)>& change) {
    if (auto r = records::update_manifest(session_dir, change); !r)
        return std::unexpected(recorder::manifest_store_error(r.error()));
    return {};
}

}  // namespace recording
