#include "tamsu_app/workflow_handoff.hpp"

#include <memory>

#include "app_core/commands/pipeline/services.hpp"
#include "app_core/commands/workflow_engine/handoff.hpp"
#include "app_core/state.hpp"
#include "logging/log.hpp"
#include "tamsu_app/finalize_progress.hpp"

namespace tamsu_app {

namespace {
constexpr std::string_view LOG_TARGET = "tamsu_app";
namespace wf = app_core::commands::workflow_engine;

void hand_off(const app_core::state::AppState& state, records::WorkflowTrigger trigger, const app_core::sessions::WorkflowSnapshot& snapshot,
              wf::WorkflowEngineHandle* engine) {
    if (wf::hand_off_runs(state.profile_dir(), trigger, snapshot) > 0 && engine) engine->notify();
}

}  // namespace

void notify_workflow_engine(AppHandle& app, records::WorkflowTrigger trigger, const app_core::sessions::WorkflowSnapshot& snapshot) {
    if (auto state = app.state<app_core::state::AppState>()) hand_off(*state, trigger, snapshot, app.state<wf::WorkflowEngineHandle>().get());
}

void library_event_listener(AppHandle& app, std::string_view payload) {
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
    if (!ctx.app || !ctx.vault) return;
    auto engine = std::make_shared<wf::WorkflowEngineHandle>(wf::spawn_engine(ctx, std::move(options)));
    app.manage(engine);
    // The finalize commands, delete_session and the import reach the engine through these hooks; they
    // hold the engine weakly, so a state outliving this application wakes nothing.
    auto services = std::make_shared<app_core::commands::pipeline::Services>(app_core::commands::pipeline::services(*ctx.app));
    services->session_snapshot = [](app_core::state::AppState& state, const std::string& id) {
        return app_core::sessions::session_snapshot(state.profile_dir(), id);
    };
    services->notify_workflow_engine = [weak = std::weak_ptr<wf::WorkflowEngineHandle>(engine)](
                                           app_core::state::AppState& state, records::WorkflowTrigger trigger, const app_core::sessions::WorkflowSnapshot& snapshot) {
        hand_off(state, trigger, snapshot, weak.lock().get());
    };
    app_core::commands::pipeline::set_services(*ctx.app, std::move(services));
    // The bus belongs to the handle it calls back into, so the listener never outlives it.
    app.bus().listen(std::string(LIBRARY_CHANGED_EVENT), [&app](std::string_view payload) { library_event_listener(app, payload); });
}

}  // namespace tamsu_app
