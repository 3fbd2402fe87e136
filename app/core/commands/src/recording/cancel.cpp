// A cancelled recording leaves the library as a deleted meeting does.
#include "app_core/commands/recording/recording.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "app_core/sessions/session_trash.hpp"
#include "jsonrec/utf8.hpp"
#include "logging/log.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::recording {

void cancel_recording(ActiveRecording active) {
    // Copied out first: the next call moves the recorder away, and the folder could not be read
    // from it afterwards.
    const fs::path dir = active.recorder->folder().dir;
    (void)stop_recording(std::move(active));
    discard_recorded_folder(dir);
}

// Moves the session into the trash first and deletes it there, so a deletion that fails halfway
// leaves its remains in the trash and not among the sessions.
void discard_recorded_folder(const fs::path& session_dir) {
    const fs::path sessions = session_dir.parent_path();
    const std::string id = jsonrec::lossy_utf8(session_dir.filename().string());
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link in the session's place is left alone, as
    // is a missing folder.
    if (!fs::is_directory(fs::symlink_status(session_dir, ec))) return;
    sessions::TagUseChange change(sessions.parent_path());
    auto trashed = sessions::move_to_trash(sessions, session_dir, id);
    // Finished whether or not the move worked; a failure only warns.
    if (auto counted = change.finish(); !counted)
        logging::warn(LOG_TARGET, "tag counts for cancelled session {}: {}", id, counted.error().message());
    if (!trashed) {
        logging::warn(LOG_TARGET, "cancel: {} stays: {}", session_dir.string(), trashed.error().message());
        return;
    }
    if (auto removed = syncsafe::remove_dir_all(trashed->path); !removed)
        logging::warn(LOG_TARGET, "cancel: remove {}: {} (the start-up sweep empties the trash)", trashed->path.string(), removed.error().message());
}

}  // namespace app_core::commands::recording
