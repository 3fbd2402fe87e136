// A session of notes alone, finished when written.
#include "app_core/commands/import/import.hpp"
#include "app_core/commands/library/session_manifest.hpp"
#include "app_core/paths.hpp"
#include "new_session.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::import {

using error::AppError;

// The clock is read once and serves the folder name, the creation time and the finalize time, so
// they agree. At second 1700000000 the id is tamsu-note-1700000000, or tamsu-note-1700000000-2
// when that folder is taken.
std::expected<std::string, AppError> create_note_session(const state::AppState& app, const records::CreateNoteRequest& request) {
    const std::int64_t now = import_clock(app);
    const auto& profile = app.profile_dir();
    auto id = create_session_folder(profile, "tamsu-note-", now);
    if (!id) return std::unexpected(id.error());
    auto manifest = new_manifest(*id, now, request.title, request.tag_ids);
    // With no audio to wait for, the session is finalized in the same second it is created.
    manifest.finalized_at_unix_seconds = now;
    // Relative to the session folder, and the same name as the write below uses; change both
    // together.
    manifest.notes_md_relative = jsonrec::Path("notes.md");
    if (auto w = session::write_manifest(profile, *id, manifest); !w) return std::unexpected(w.error());
    // Written as given, also when empty: the manifest names it.
    if (auto w = syncsafe::write(paths::session_dir(profile, *id) / "notes.md", request.notes_md); !w)
        return std::unexpected(AppError::io("write notes.md: " + w.error().message()));
    return std::move(*id);
}

}  // namespace app_core::commands::import
