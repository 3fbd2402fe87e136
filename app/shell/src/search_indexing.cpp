#include "tamsu_app/search_indexing.hpp"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "app_core/commands/qa/index_worker.hpp"
#include "app_core/commands/search/library_search.hpp"
#include "app_core/library_events.hpp"
#include "app_core/state.hpp"
#include "logging/log.hpp"

namespace tamsu_app {

namespace qa = app_core::commands::qa;

namespace {

// The warm-up's thread, joined when the handle goes. At the normal priority: a search waits for it,
// so it must not wait for an idle processor.
class SearchWarmUp {
public:
    explicit SearchWarmUp(std::filesystem::path profile)
        : thread_([profile = std::move(profile)] {
              ::pthread_setname_np(::pthread_self(), "tamsu-search");
              try {
                  app_core::commands::search::warm_search_index(profile);
              } catch (const std::exception& e) {
                  logging::warn("tamsu_app::search", "search warm-up failed: {}", e.what());
              }
          }) {}

private:
    std::jthread thread_;
};

}  // namespace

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

void warm_library_search(AppHandle& app) {
    auto state = app.state<app_core::state::AppState>();
    if (!state || app.state<SearchWarmUp>()) return;
    app.manage(std::make_shared<SearchWarmUp>(state->profile_dir()));
}

}  // namespace tamsu_app
