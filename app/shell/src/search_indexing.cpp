#include "tamsu_app/search_indexing.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "app_core/commands/qa/index_worker.hpp"
#include "app_core/library_events.hpp"
#include "app_core/state.hpp"

namespace tamsu_app {

namespace qa = app_core::commands::qa;

void index_listener(AppHandle& app, std::string_view payload) {
    const auto event = nlohmann::json::parse(payload, nullptr, false);
    if (!event.is_object()) return;
    const auto kind = event.value("kind", "");
    if (kind != "added" && kind != "updated" && kind != "finalized") return;
    const auto id = event.find("session_id");
    if (id == event.end() || !id->is_string()) return;
    if (auto worker = app.state<qa::IndexWorker>()) worker->request(id->get<std::string>());
}

void start_index_worker(AppHandle& app) {
    auto state = app.state<app_core::state::AppState>();
    if (!state || app.state<qa::IndexWorker>()) return;
    auto worker = std::make_shared<qa::IndexWorker>(state->profile_dir());
    app.manage(worker);
    // The bus belongs to the handle it calls back into, so the listener never outlives it.
    app.bus().listen(std::string(app_core::library_events::LIBRARY_CHANGED), [&app](std::string_view payload) { index_listener(app, payload); });
    worker->request_all();
}

}  // namespace tamsu_app
