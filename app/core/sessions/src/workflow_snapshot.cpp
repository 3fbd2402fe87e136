#include "app_core/sessions/workflow_snapshot.hpp"

#include "app_core/file_cache.hpp"
#include "app_core/paths.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "records/manifest_store.hpp"

namespace app_core::sessions {

std::expected<WorkflowSnapshot, error::AppError> session_snapshot(const std::filesystem::path& profile, std::string_view session_id) {
    // The manifest comes from paths::session_dir, so an id taken from an event never leaves sessions/.
    auto manifest = checked_manifest(records::load_manifest(paths::session_dir(profile, session_id)), session_id, ManifestWording::load);
    if (!manifest)
        return std::unexpected(error::AppError::config("snapshot " + std::string(session_id) + ": " + manifest.error().message()));
    // Without readable contacts the speaker labels still name participants.
    auto book = file_cache::load_contacts(profile);
    static const std::vector<records::Contact> no_contacts;
    const auto& contacts = book ? book->contacts : no_contacts;
    return WorkflowSnapshot{std::string(session_id), std::move(manifest->title), std::move(manifest->tag_ids),
                            session_participants(*manifest, contacts)};
}

}  // namespace app_core::sessions
