#include "tamsu_app/workflow_handoff.hpp"

#include <memory>

#include "app_core/commands/pipeline/services.hpp"
#include "app_core/state.hpp"
#include "logging/log.hpp"

namespace tamsu_app {

namespace {
constexpr std::string_view LOG_TARGET = "tamsu_app";
}

void notify_workflow_engine(AppHandle& app, std::string_view trigger, const nlohmann::json& snapshot) {
    auto state = app.state<app_core::state::AppState>();
    if (!state) {
        logging::warn(LOG_TARGET, "workflow hand-off ({}): no application state", trigger);
        return;
    }
    try {
        state->services().notify_workflow_engine(trigger, snapshot);
    } catch (const std::exception& e) {
        logging::warn(LOG_TARGET, "workflow hand-off ({}) failed: {}", trigger, e.what());
    }
}

void library_event_listener(AppHandle& app, std::string_view payload) {
    const auto event = nlohmann::json::parse(payload, nullptr, false);
    if (!event.is_object() || event.value("kind", "") != "finalized") return;
    const auto id = event.find("session_id");
    if (id == event.end() || !id->is_string()) return;
    auto state = app.state<app_core::state::AppState>();
    if (!state) return;
    auto snapshot = state->services().session_snapshot(*state, id->get<std::string>());
    if (!snapshot) {
        logging::warn(LOG_TARGET, "workflow hand-off: snapshot of {} failed: {}", id->get<std::string>(), snapshot.error().message());
        return;
    }
    notify_workflow_engine(app, "finalized", *snapshot);
}

void start_workflow_handoff(AppHandle& app) {
    app.manage(std::make_shared<app_core::commands::workflow_engine::WorkflowEngineHandle>());
    // The bus outlives no application handle: the shell's bus belongs to the handle it calls back into.
    app.bus().listen(std::string(LIBRARY_CHANGED_EVENT), [&app](std::string_view payload) { library_event_listener(app, payload); });
}

}  // namespace tamsu_app
