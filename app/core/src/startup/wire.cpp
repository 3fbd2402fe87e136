/*
 * Fills in the table of hooks through which the program's parts reach each other and installs it
 * as a shared, constant object. Some hooks are built here around library calls, and the rest are
 * moved in from the caller's parts.
 */
#include "app_core/startup/wire.hpp"

#include "app_core/commands/integrity/integrity.hpp"
#include "app_core/commands/workflow_engine/handoff.hpp"
#include "app_core/sessions/listing_cache.hpp"
#include "app_core/startup/migrations.hpp"
#include "logging/log.hpp"

namespace app_core::startup {

std::shared_ptr<const wiring::Wiring> wire(Parts parts) {
    wiring::Wiring w;
    w.pipeline = std::make_shared<const commands::pipeline::Services>(commands::pipeline::production_services());
    // The runs the session's event matches are queued; the program's engine is woken when there are any.
    w.workflow_hand_off = [wake = std::move(parts.wake_workflow_engine)](state::AppState& app, records::WorkflowTrigger trigger,
                                                                         const sessions::WorkflowSnapshot& snapshot) {
        // Runs are queued before the engine is woken, so it finds them when it looks. With nothing
        // queued, or no wake function supplied, nobody is woken.
        if (commands::workflow_engine::hand_off_runs(app.profile_dir(), trigger, snapshot) > 0 && wake) wake(app);
    };
    w.before_library_change = {&sessions::invalidate_listing_cache};
    w.repair_session = [](state::AppState& app, state::VaultState& vault, const std::string& session_id) {
        (void)commands::integrity::check_and_repair(app, vault, session_id);
    };
    // Without a source lister, neither the older key import nor the migrations are hooked up.
    if (parts.sources) {
        w.vault.import_older_keys = [](state::AppState& app, state::VaultState& vault) { return migrate_v3::run(app, vault); };
        w.vault.run_migrations = [list = std::move(*parts.sources)](state::AppState& app, state::VaultState& vault) {
            // The import comes first because the migrations check its marker. If it fails they
            // still run, with the two steps that re-seal the vault held back.
            if (auto r = migrate_v3::run(app, vault); !r) logging::warn("tamsu_app", "v3 migration: {}", r.error().message());
            migrations::run(app, vault, list);
        };
    }
    w.vault.reconcile_mcp = std::move(parts.reconcile_mcp);
    w.vault.start_workflow_engine = std::move(parts.start_workflow_engine);
    w.vault.spawn_startup_sweep = std::move(parts.spawn_startup_sweep);
    w.restart = std::move(parts.restart);
    w.builtin_stylesheet = std::move(parts.builtin_stylesheet);
    return wiring::install(std::make_shared<const wiring::Wiring>(std::move(w)));
}

}  // namespace app_core::startup
