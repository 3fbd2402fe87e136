/*
 * Reads a session's manifest and notes and marks the integrations it was sent to, finding the
 * session through the app's profile folder.
 */
#include "app_core/commands/library/session.hpp"

#include <algorithm>

#include "app_core/paths.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::session {

using error::AppError;

std::expected<records::SessionManifest, AppError> load_manifest(const state::AppState& app, std::string_view session_id) {
    return load_manifest(app.profile_dir(), session_id);
}

std::string read_notes(const state::AppState& app, std::string_view session_id) {
    auto text = syncsafe::read_to_string(paths::session_dir(app.profile_dir(), session_id) / "notes.md");
    // Missing notes and notes that cannot be read both come back as an empty string, so a caller
    // cannot tell them from empty notes.
    return text ? std::move(*text) : std::string();
}

std::expected<void, AppError> mark_integration_sent(const state::AppState& app, std::string_view session_id,
                                                   std::string_view integration_id) {
    auto edited = edit_session_manifest(app.profile_dir(), session_id, [&](records::SessionManifest& m) {
        // The callback answers false for an id already listed, so an id is added once and marking
        // it again still succeeds.
        if (std::ranges::find(m.sent_integration_ids, integration_id) != m.sent_integration_ids.end()) return false;
        m.sent_integration_ids.emplace_back(integration_id);
        return true;
    });
    if (!edited) return std::unexpected(edited.error());
    return {};
}

}  // namespace app_core::commands::session
