#pragma once
// The composition root: the one function that fills the program's wiring (app_core::wiring). Every
// binary calls it at its start (the program's set-up, `tamsu-dev`, the benchmarks, the tests' main),
// and a run with more parts calls it again with them.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_core/commands/pipeline/services.hpp"
#include "app_core/commands/settings/settings.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "app_core/wiring.hpp"

namespace app_core::startup {

// What a run adds to the wiring; a part left unset is a step this run does not take.
struct Parts {
    // The sound server's sources, for the migrations' microphone step. Given, every unlock first
    // imports an older vault's tags, then runs the profile migrations.
    std::optional<commands::settings::SourceLister> sources{};
    // After a hand-off that queued runs: wakes the workflow engine running for this state.
    std::function<void(state::AppState&)> wake_workflow_engine{};
    // The program's own steps around the vault (commands::lifecycle::VaultHooks).
    std::function<commands::lifecycle::Result<>(state::AppState&, state::VaultState&)> reconcile_mcp{};
    std::function<void(state::AppState&, state::VaultState&)> start_workflow_engine{};
    std::function<void(state::AppState&, state::VaultState&)> spawn_startup_sweep{};
    // The shell's restart and the style sheet it embeds (wiring::Wiring).
    std::function<void()> restart{};
    std::string builtin_stylesheet{};
};

// Builds the wiring from PARTS, puts it in force and answers the one it replaced.
std::shared_ptr<const wiring::Wiring> wire(Parts parts = {});

}  // namespace app_core::startup
