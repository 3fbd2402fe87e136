/*
 * Builds the callbacks that carry finalize progress to the event bus, and the context finalize
 * work runs with. Both public sinks come from one builder and differ in whether the summarizing
 * stage also announces a library change.
 */
#include "tamsu_app/finalize_progress.hpp"

#include "app_core/commands/finalize/commands.hpp"
#include "app_core/library_events.hpp"

namespace tamsu_app {
namespace {

namespace fin = app_core::commands::finalize;

fin::ProgressSink progress_sink(AppHandle& app, std::string session_id, bool announce_summarizing) {
    // The sink holds app by reference, so app must outlive each copy of it; the session id is
    // moved in and owned by the sink.
    return [&app, id = std::move(session_id), announce_summarizing](fin::FinalizeProgress report) {
        if (announce_summarizing && report.stage == "summarizing")
            app_core::library_events::emit_library_changed(app.bus(), app_core::library_events::LibraryChangeKind::Updated, id);
        (void)fin::emit_progress_payload(app.bus(), fin::progress_event_name(id), report);
    };
}

}  // namespace

fin::ProgressSink emit_finalize_progress(AppHandle& app, std::string session_id) { return progress_sink(app, std::move(session_id), true); }

fin::ProgressSink emit_session_progress(AppHandle& app, std::string session_id) { return progress_sink(app, std::move(session_id), false); }

fin::AppContext finalize_context(AppHandle& app) {
    return {app.state<app_core::state::AppState>(), app.state<app_core::state::VaultState>(), &app.bus()};
}

}  // namespace tamsu_app
