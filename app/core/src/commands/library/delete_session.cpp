/*
 * Deletes a session's folder, and in the command form first ends a recording that is still writing
 * to it. The command takes that recording out of the shared slot, stops it, keeps a snapshot of
 * the session, deletes on a blocking task and then tells the library listeners and the workflow
 * engine. delete_session alone checks the id and the resolved path but knows nothing of
 * recordings, so a session that may be recording has to go through the command.
 */
#include "app_core/commands/library/delete_session.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "app_core/commands/blocking_task.hpp"
#include "app_core/commands/library/session_id.hpp"
#include "app_core/commands/recording/stop_thread.hpp"
#include "app_core/library_events.hpp"
#include "app_core/paths.hpp"
#include "jsonrec/utf8.hpp"
#include "logging/log.hpp"

namespace app_core::commands::session {

namespace fs = std::filesystem;
using error::AppError;

namespace {

// The recording of this session, taken out of the slot; the slot is left alone for any other.
std::optional<recording::ActiveRecording> take_recording_of(recording::ActiveRecordingHandle& handle, std::string_view session_id) {
    // Comparing and taking happen under one lock, so two callers cannot both get the same
    // recording.
    auto lock = handle.lock();
    auto& slot = handle.slot(lock);
    if (!slot || jsonrec::lossy_utf8(slot->recorder->folder().dir.filename().string()) != session_id) return std::nullopt;
    std::optional<recording::ActiveRecording> taken = std::move(slot);
    // An optional that was moved from still counts as filled; the reset is what frees the slot.
    slot.reset();
    return taken;
}

}  // namespace

std::expected<void, AppError> delete_session(const state::AppState& app, std::string_view session_id) {
    if (!is_valid_session_id(session_id)) return std::unexpected(AppError::config(fmt::format("invalid session id: {}", session_id)));
    const fs::path folder = paths::session_dir_unchecked(app.profile_dir(), session_id);
    std::error_code ec;
    // A missing folder, a plain file and a failed query all answer "not found".
    if (!fs::is_directory(folder, ec)) return std::unexpected(AppError::session_not_found(std::string(session_id)));
    // Both sides are resolved before they are compared. A sessions/a that links to /data/x
    // resolves to /data/x and is refused, while a profile that itself lies behind a link still
    // works, because the root resolves the same way.
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec) return std::unexpected(AppError::config(fmt::format("canonicalize session path: {}", ec.message())));
    const fs::path root = fs::canonical(app.profile_dir() / "sessions", ec);
    if (ec) return std::unexpected(AppError::config(fmt::format("canonicalize sessions root: {}", ec.message())));
    if (!is_below(canonical, root)) return std::unexpected(AppError::config("session path escapes the sessions directory (symlink?)"));
    fs::remove_all(canonical, ec);
    if (ec) return std::unexpected(AppError::io(fmt::format("delete {}: {}", canonical.string(), ec.message())));
    logging::info(SESSION_LOG_TARGET, "deleted session {} at {}", session_id, canonical.string());
    return {};
}

std::expected<void, AppError> delete_session_command(state::AppState& app, events::EventBus& bus, recording::ActiveRecordingHandle& active,
                                                     const pipeline::Services& services, std::string_view session_id) {
    if (auto recording = take_recording_of(active, session_id)) {
        // The recorder must have let go of the folder before it is removed. What stopping itself
        // answers is dropped, as the audio is about to go; only a failure of the stop thread ends
        // the command here.
        auto stopped = recording::on_stop_thread([&] {
            (void)recording::stop_recording(std::move(*recording));
            return true;
        });
        if (!stopped) return std::unexpected(stopped.error());
        recording::emit_stopped(bus);
    }
    const std::string id(session_id);
    // Has to be read while the folder still exists, since the workflow trigger below needs it
    // after the deletion. Without a snapshot no trigger is sent.
    auto snapshot = services.session_snapshot(app, id);
    auto deleted = run_blocking_task("tamsu-delete", [&] { return delete_session(app, id); });
    // Two results are nested: the outer one tells whether the task ran, the inner one whether the
    // deletion worked.
    if (!deleted) return std::unexpected(AppError::config(fmt::format("delete task failed: {}", deleted.error().text)));
    library_events::emit_library_changed(bus, library_events::LibraryChangeKind::Deleted, id);
    if (!*deleted) return std::unexpected(deleted->error());
    if (snapshot) services.notify_workflow_engine(app, records::WorkflowTrigger::deleted, *snapshot);
    return {};
}

}  // namespace app_core::commands::session
