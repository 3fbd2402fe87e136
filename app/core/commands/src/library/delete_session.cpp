/*
 * Deletes a session on request, first stopping its recording if one is running.
 * delete_session_command takes the recording out of the shared slot, stops it, takes a snapshot of
 * the session, and runs delete_session as a blocking task. delete_session checks the id and the
 * folder, renames the folder into the trash and then removes the files there. The snapshot must
 * come before the deletion, and it is handed to the workflow only when that succeeded.
 */
#include "app_core/commands/library/delete_session.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "app_core/commands/common/blocking_task.hpp"
#include "app_core/sessions/session_id.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "app_core/sessions/session_trash.hpp"
#include "app_core/commands/recording/stop_thread.hpp"
#include "app_core/library_events.hpp"
#include "app_core/paths.hpp"
#include "app_core/wiring.hpp"
#include "jsonrec/utf8.hpp"
#include "logging/log.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::library {

namespace fs = std::filesystem;
using error::AppError;

namespace {

// The recording of this session, taken out of the slot; the slot is left alone for any other.
std::optional<recording::ActiveRecording> take_recording_of(recording::ActiveRecordingHandle& handle, std::string_view session_id) {
    auto lock = handle.lock();
    auto& slot = handle.slot(lock);
    if (!slot || jsonrec::lossy_utf8(slot->recorder->folder().dir.filename().string()) != session_id) return std::nullopt;
    std::optional<recording::ActiveRecording> taken = std::move(slot);
    // Moving from an optional leaves it engaged with a moved-from value, so without the reset the
    // slot would still look occupied.
    slot.reset();
    return taken;
}

}  // namespace

std::expected<void, AppError> delete_session(const state::AppState& app, std::string_view session_id) {
    if (!sessions::is_valid_session_id(session_id)) return std::unexpected(AppError::config(fmt::format("invalid session id: {}", session_id)));
    const fs::path sessions = app.profile_dir() / "sessions";
    const fs::path folder = paths::session_dir_unchecked(app.profile_dir(), session_id);
    std::error_code ec;
    // A linked folder is no session (as for every other command): neither it nor its target goes.
    const auto st = fs::symlink_status(folder, ec);
    if (!fs::is_directory(st)) {
        // With nothing at the path, an earlier delete may have got as far as the rename; clearing
        // that leftover counts as success. A link or a plain file there skips the trash and is
        // answered as not found.
        if (!fs::exists(st) && sessions::remove_trashed(sessions, session_id)) return {};
        return std::unexpected(AppError::session_not_found(std::string(session_id)));
    }
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec) return std::unexpected(AppError::config(fmt::format("canonicalize session path: {}", ec.message())));
    // Both sides are resolved before the comparison, because a profile directory that is itself
    // reached through a link would otherwise never match the resolved session path.
    const fs::path root = fs::canonical(sessions, ec);
    if (ec) return std::unexpected(AppError::config(fmt::format("canonicalize sessions root: {}", ec.message())));
    if (!sessions::is_below(canonical, root)) return std::unexpected(AppError::config("session path escapes the sessions directory (symlink?)"));
    // One rename takes the session out of the library; only then are its files removed, so a crash
    // leaves it either listed whole or in the trash, which the start-up sweep empties.
    auto fail = [&](const syncsafe::Error& e) { return std::unexpected(AppError::io(fmt::format("delete {}: {}", canonical.string(), e.message()))); };
    // Opened while the session is still in place and finished after the move, whether that worked
    // or not. Once the move is done, a failed count is only logged.
    sessions::TagUseChange change(app.profile_dir());
    auto trashed = sessions::move_to_trash(sessions, canonical, session_id);
    if (!trashed) {
        (void)change.finish();
        return fail(trashed.error());
    }
    // The meeting no longer carries its tags.
    if (auto counted = change.finish(); !counted)
        logging::warn(SESSION_LOG_TARGET, "tag counts for deleted session {}: {}", session_id, counted.error().message());
    // A failure here is reported although the session has already left the library; calling again
    // takes the remove_trashed branch above.
    if (auto removed = syncsafe::remove_dir_all(trashed->path); !removed) return fail(removed.error());
    logging::info(SESSION_LOG_TARGET, "deleted session {} at {}", session_id, canonical.string());
    return {};
}

std::expected<void, AppError> delete_session_command(state::AppState& app, events::EventBus& bus, recording::ActiveRecordingHandle& active,
                                                     const pipeline::Services& services, std::string_view session_id) {
    if (auto recording = take_recording_of(active, session_id)) {
        // The result of stop_recording is dropped, so a recording that stops with an error does
        // not block the deletion; only a failure of on_stop_thread itself ends the command.
        auto stopped = recording::on_stop_thread([&] {
            (void)recording::stop_recording(std::move(*recording));
            return true;
        });
        if (!stopped) return std::unexpected(stopped.error());
        recording::emit_stopped(bus);
    }
    const std::string id(session_id);
    auto snapshot = services.session_snapshot(app, id);
    auto deleted = run_blocking_task("tamsu-delete", [&] { return delete_session(app, id); });
    // Two results are nested: the outer one says whether the task ran, the inner one whether the
    // deletion worked.
    if (!deleted) return std::unexpected(AppError::config(fmt::format("delete task failed: {}", deleted.error().text)));
    // Sent before the inner result is checked, since a deletion that failed after the rename has
    // still changed the listing.
    library_events::emit_library_changed(bus, library_events::LibraryChangeKind::Deleted, id);
    if (!*deleted) return std::unexpected(deleted->error());
    if (snapshot) wiring::hand_off(app, records::WorkflowTrigger::deleted, *snapshot);
    return {};
}

}  // namespace app_core::commands::library
