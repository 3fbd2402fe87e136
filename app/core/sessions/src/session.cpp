/*
 * Reads a session's notes from its folder. Notes that do not exist yet read as empty text, while
 * any other failure is an error, so a caller can tell blank notes from notes it could not read.
 */
#include "app_core/sessions/session.hpp"

#include "app_core/paths.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::sessions {

using error::AppError;

std::expected<std::string, AppError> read_notes(const state::AppState& app, std::string_view session_id) {
    return read_notes_file(paths::session_dir(app.profile_dir(), session_id) / "notes.md");
}

std::expected<std::string, AppError> read_notes_file(const std::filesystem::path& file) {
    auto text = syncsafe::read_own_text(file);
    if (text) return std::move(*text);
    if (text.error().is(std::errc::no_such_file_or_directory)) return std::string();
    return std::unexpected(AppError::io("notes.md: " + text.error().message()));
}

}  // namespace app_core::sessions
