#pragma once
// Deleting one meeting: its whole folder under sessions/, never anything outside it, after a
// recording of that session was stopped; then the interface and the workflow engine are told.
#include <expected>
#include <string_view>

#include "app_core/commands/pipeline/services.hpp"
#include "app_core/commands/recording/recording.hpp"
#include "app_core/error.hpp"
#include "app_core/events.hpp"
#include "app_core/state.hpp"

namespace app_core::commands::library {

inline constexpr std::string_view SESSION_LOG_TARGET = "app_core::commands::session";

// Removes sessions/<id> and everything below it: first one rename into sessions/.trash (the session
// leaves the library at once, and a crash leaves it there for the start-up sweep to empty), then the
// removal. Errors: Config "invalid session id: <id>" (see is_valid_session_id; nothing touched),
// SessionNotFound when no real folder is there (a link is none: neither it nor its target is
// touched), Config "canonicalize session path: …" / "canonicalize sessions root: …", Config "session
// path escapes the sessions directory (symlink?)" when the folder resolves outside sessions/, Io
// "delete <path>: <error>". A retry after a crash finishes what the trash still holds of the session.
std::expected<void, error::AppError> delete_session(const state::AppState& app, std::string_view session_id);

// The command: a recording of this session is taken out of `active` and stopped on a thread of its
// own ("recording:state" "stopped" and "recording:snapshot" null follow); the workflow snapshot is taken
// while the folder exists; the deletion runs on a blocking task; "library:changed" "deleted" is sent
// whether it succeeded or not, and only a successful one hands the snapshot over with "deleted".
// A stop that cannot be waited for fails with its Recording error before anything is deleted or sent;
// a deletion task that cannot be joined is Config "delete task failed: …" with no event.
std::expected<void, error::AppError> delete_session_command(state::AppState& app, events::EventBus& bus,
                                                            recording::ActiveRecordingHandle& active,
                                                            const pipeline::Services& services, std::string_view session_id);

}  // namespace app_core::commands::library
