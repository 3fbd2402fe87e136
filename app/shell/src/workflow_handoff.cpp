/*
 * Starts the workflow engine and passes it snapshots of finalized sessions. start_workflow_engine
 * spawns the engine, gives the app shared ownership of its handle and subscribes to library
 * changes. library_event_listener then filters those events, loads the session's snapshot and
 * hands it on through notify_workflow_engine. Events of another kind or without a usable session
 * id are dropped silently, while a snapshot that fails to load is logged.
 */
#include "tamsu_app/workflow_handoff.hpp"

#include <memory>

#include "app_core/state.hpp"
#include "app_core/wiring.hpp"
#include "logging/log.hpp"
#include "tamsu_app/finalize_progress.hpp"

namespace tamsu_app {

namespace {
constexpr std::string_view LOG_TARGET = "tamsu_app";
namespace wf = app_core::commands::workflow_engine;
}  // namespace

void notify_workflow_engine(AppHandle& app, records::WorkflowTrigger trigger, const app_core::sessions::WorkflowSnapshot& snapshot) {
    if (auto state = app.state<app_core::state::AppState>()) app_core::wiring::hand_off(*state, trigger, snapshot);
}

void library_event_listener(AppHandle& app, std::string_view payload) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so fails the next test.
    const auto event = nlohmann::json::parse(payload, nullptr, false);
    if (!event.is_object() || event.value("kind", "") != "finalized") return;
    const auto id = event.find("session_id");
    if (id == event.end() || !id->is_string()) return;
    auto state = app.state<app_core::state::AppState>();
    if (!state) return;
    const auto session_id = id->get<std::string>();
    auto snapshot = app_core::sessions::session_snapshot(state->profile_dir(), session_id);
    if (!snapshot) {
        logging::warn(LOG_TARGET, "workflow snapshot (finalized {}): {}", session_id, snapshot.error().message());
        return;
    }
    notify_workflow_engine(app, records::WorkflowTrigger::finalized, *snapshot);
}

void start_workflow_engine(AppHandle& app, wf::EngineOptions options) {
    auto ctx = finalize_context(app);
    // Without both an app and a vault no engine is spawned and no listener is added, so finalized
    // events go unheard.
    if (!ctx.app || !ctx.vault) return;
    auto engine = std::make_shared<wf::WorkflowEngineHandle>(wf::spawn_engine(ctx, std::move(options)));
    app.manage(engine);
    // The bus belongs to the handle it calls back into, so the listener never outlives it.
    app.bus().listen(std::string(LIBRARY_CHANGED_EVENT), [&app](std::string_view payload) { library_event_listener(app, payload); });
}

}  // namespace tamsu_app
