// A session of notes alone, finished when written.
#include "app_core/commands/import/import.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "new_session.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::import {

using error::AppError;

std::expected<std::string, AppError> create_note_session(const state::AppState& app, const records::CreateNoteRequest& request) {
    const std::int64_t now = import_clock(app);
    const auto& profile = app.profile_dir();
    // The counts follow the new session once it is in place; a crash between leaves the mark.
    sessions::TagUseChange change(profile, !request.tag_ids.empty());
    auto staged = stage_session(profile, "tamsu-note-", now);
    if (!staged) return std::unexpected(staged.error());
    auto manifest = new_manifest(staged->id(), now, request.title, request.tag_ids);
    manifest.finalized_at_unix_seconds = now;
    manifest.notes_md_relative = jsonrec::Path("notes.md");
    if (auto w = write_manifest_into(staged->dir(), manifest); !w) return std::unexpected(w.error());
    // Written as given, also when empty: the manifest names it.
    if (auto w = syncsafe::write(staged->dir() / "notes.md", request.notes_md); !w)
        return std::unexpected(AppError::io("write notes.md: " + w.error().message()));
    if (auto c = staged->commit(); !c) return std::unexpected(c.error());
    count_tags_of(change, staged->id());
    return staged->id();
}

}  // namespace app_core::commands::import
