#pragma once
// The bodies of the finalize commands: the cascade and its resume on a thread of their own with the
// events that follow them, the background retry, the status as the interface reads it, the manual
// "complete" mark, and the per-session progress event.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_core/commands/finalize/background.hpp"
#include "app_core/commands/finalize/stages.hpp"
#include "app_core/commands/finalize/status_files.hpp"
#include "app_core/error.hpp"
#include "app_core/library_events.hpp"

namespace app_core::commands::finalize {

// "tamsu://session/<id>/progress".
std::string progress_event_name(std::string_view session_id);
// Refuses a name outside letters, digits, "-", "/", ":" and "_" before serialising; otherwise the
// bus's delivery result.
events::Delivery emit_progress_payload(events::EventBus& bus, std::string_view event, const FinalizeProgress& report);

// "finalized" only when manifest.json now has a finalize time and is not marked interrupted;
// "updated" otherwise, so nothing acting on "finalized" sees an unfinished session.
library_events::LibraryChangeKind finalize_change_kind(const std::filesystem::path& session_dir);

// recording_finalize_and_summarize: the cascade on a worker thread with SINK, then "library:changed"
// (and on a cascade error the "finalize_failed" hand-off). A second cascade of a running session
// answers the cascade's "already running" error.
std::expected<FinalizeOutcome, error::AppError> finalize_and_summarize(const AppContext& ctx, const FinalizeRequest& req,
                                                                       ProgressSink sink);
// recording_resume_finalize: only the tail, then the same events.
std::expected<FinalizeOutcome, error::AppError> resume_finalize(const AppContext& ctx, const FinalizeRequest& req,
                                                                ProgressSink sink);
// retry_finalize: clears the recovery record, writes "finalizing" 0.05 "retrying" and starts the
// headless orphan run on a background thread; answers at once.
void retry_finalize(const AppContext& ctx, const std::string& session_id);

// Stamps manifest.json finalized when it exists; nothing otherwise. The caller emits the event.
void mark_session_complete(const state::AppState& app, const std::string& session_id);

}  // namespace app_core::commands::finalize

namespace app_core::commands::finalize {

// The stored status, read as "done" when it is in a middle stage but the manifest says finalized and
// not interrupted.
std::optional<finalize::FinalizeStatus> read_finalize_status_view(const std::filesystem::path& session_dir);

}  // namespace app_core::commands::finalize
