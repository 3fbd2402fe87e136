/*
 * Fills the core's start-up Parts with callbacks into this shell and hands them to wire. The
 * callbacks hold only a weak reference to a binding managed by the handle, and do nothing once it
 * has expired. Optional steps are set only when requested and, for the tool server and the sweep,
 * when the state they need is already managed, so that state must be in place before wire_program
 * runs.
 */
#include "tamsu_app/program_wiring.hpp"

#include <memory>
#include <string>

#include "app_core/commands/finalize/sweep.hpp"
#include "app_core/commands/workflow_engine/engine.hpp"
#include "app_core/startup/wire.hpp"
#include "audio_engine/capture_backend.hpp"
#include "tamsu_app/assets.hpp"
#include "tamsu_app/finalize_progress.hpp"
#include "tamsu_app/mcp_server.hpp"
#include "tamsu_app/workflow_handoff.hpp"

namespace tamsu_app {
namespace {

using app_core::state::AppState;
using app_core::state::VaultState;

// What the wiring's parts reach of the handle; managed by it, so they find it expired once it is gone.
struct ProgramBinding {
    AppHandle* app;
};

// The sheet this build embeds, whose token block the default theme file quotes.
std::string embedded_stylesheet() {
    // The first matching record in table order wins; with no match the sheet is empty.
    const AssetSet assets = embedded_assets();
    for (const auto& record : assets.table)
        if (record.path.starts_with("/assets/") && record.path.ends_with(".css")) return assets.lookup_asset(record.path).value_or("");
    return {};
}

}  // namespace

void wire_program(AppHandle& app, ProgramSteps steps) {
    auto binding = std::make_shared<ProgramBinding>(ProgramBinding{&app});
    app.manage(binding);
    const std::weak_ptr<ProgramBinding> weak = binding;
    app_core::startup::Parts parts;
    if (auto audio = app.state<audio_engine::CaptureBackend>()) parts.sources = app_core::commands::settings::lister_of(std::move(audio));
    parts.wake_workflow_engine = [weak](AppState&) {
        if (auto bound = weak.lock())
            if (auto engine = bound->app->state<app_core::commands::workflow_engine::WorkflowEngineHandle>()) engine->notify();
    };
    // This call only tests that the server can be built. The callback builds it again when it
    // runs, and returns a default result if that is no longer possible.
    if (steps.mcp && mcp_app(app))
        parts.reconcile_mcp = [weak](AppState&, VaultState&) -> app_core::commands::lifecycle::Result<> {
            auto bound = weak.lock();
            auto mcp = bound ? mcp_app(*bound->app) : std::nullopt;
            return mcp ? app_core::mcp::server::reconcile_mcp_server(*mcp) : app_core::commands::lifecycle::Result<>{};
        };
    if (steps.workflow_engine)
        parts.start_workflow_engine = [weak](AppState&, VaultState&) {
            if (auto bound = weak.lock()) start_workflow_engine(*bound->app);
        };
    // The context is fetched again inside the callback, so the sweep works with the state of that
    // moment and this one is not kept alive.
    if (const auto context = finalize_context(app); steps.startup_sweep && context.app && context.vault)
        parts.spawn_startup_sweep = [weak](AppState&, VaultState&) {
            if (auto bound = weak.lock()) app_core::commands::finalize::spawn_startup_sweep(finalize_context(*bound->app));
        };
    // The core's profile commands end with a restart; it is this shell's.
    parts.restart = [weak] {
        if (auto bound = weak.lock()) bound->app->restart();
    };
    parts.builtin_stylesheet = embedded_stylesheet();
    app_core::startup::wire(std::move(parts));
}

}  // namespace tamsu_app
