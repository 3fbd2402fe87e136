#include "app_core/commands/library/session.hpp"

#include <fmt/format.h>

#include "app_core/paths.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::session {

using error::AppError;

std::expected<records::SessionManifest, AppError> load_manifest(const state::AppState& app, std::string_view session_id) {
    auto bytes = syncsafe::read(paths::session_dir(app.profile_dir(), session_id) / "manifest.json");
    if (!bytes) return std::unexpected(AppError::config("read manifest: " + bytes.error().message()));
    auto manifest = records::SessionManifest::from_json(*bytes);
    if (!manifest) return std::unexpected(AppError::config("parse manifest: " + manifest.error()));
    if (manifest->schema_version != 2 && manifest->schema_version != 3)
        return std::unexpected(AppError::config(fmt::format("session {}: manifest schema v{} unsupported", session_id, manifest->schema_version)));
    return std::move(*manifest);
}

std::string read_notes(const state::AppState& app, std::string_view session_id) {
    auto text = syncsafe::read_to_string(paths::session_dir(app.profile_dir(), session_id) / "notes.md");
    return text ? std::move(*text) : std::string();
}

}  // namespace app_core::commands::session
