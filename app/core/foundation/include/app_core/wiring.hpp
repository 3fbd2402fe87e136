#pragma once
// The program's wiring: what one part reaches in another that it may not include (finalize's outside
// operations and its hand-off to the workflows, the steps around an unlock, the caches a
// "library:changed" makes stale, the library's repair after a cut, the shell's restart and style sheet
// the settings commands use). app_core::startup::wire is the one place that fills it, naming each
// part directly, so a binary that lacks a part does not link.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_core/vault_lifecycle.hpp"
#include "records/workflow.hpp"

namespace app_core::commands::pipeline {
struct Services;
}
namespace app_core::sessions {
struct WorkflowSnapshot;
}

namespace app_core::wiring {

// A session's library event handed to the workflows: finalized, failed, imported or deleted.
using WorkflowHandOff = std::function<void(state::AppState&, records::WorkflowTrigger, const sessions::WorkflowSnapshot&)>;

struct Wiring {
    // The finalize pipeline's outside operations (an AppState may hold its own).
    std::shared_ptr<const commands::pipeline::Services> pipeline;
    // Finalize's, the import's and delete's way to the workflow engine, which they never name.
    WorkflowHandOff workflow_hand_off;
    // The steps the vault runs around an unlock and at start-up.
    commands::lifecycle::VaultHooks vault;
    // Run before every "library:changed" is delivered, in order: caches of what it announces.
    std::vector<void (*)()> before_library_change;
    // Runs at the start of each speech-levels backfill thread (tests hold it there).
    std::function<void()> backfill_start;
    // The shell's application restart, run after a successful profile move or switch; without one
    // nothing restarts.
    std::function<void()> restart;
    // The interface's built-in style sheet, whose first ":root" block the default theme file carries
    // (commented out) as the reference of the tokens; without one that block is empty.
    std::string builtin_stylesheet;
    // The integrity repair of one session (check_and_repair), run by the library after a cut: the
    // repair itself finishes the library's interrupted cuts, so the library does not name it.
    std::function<void(state::AppState&, state::VaultState&, const std::string&)> repair_session;
};

// The wiring in force. Before any was installed it is empty, which is said once on standard error:
// nothing then reaches the workflows, runs around an unlock or drops the library listing.
std::shared_ptr<const Wiring> current();

// Puts WIRING in force and answers the one it replaces (a test puts that back). Every wiring
// installed lives as long as the process: a command still running on a replaced one keeps it.
std::shared_ptr<const Wiring> install(std::shared_ptr<const Wiring> wiring);

// The wiring's workflow_hand_off; nothing when it has none.
void hand_off(state::AppState& app, records::WorkflowTrigger trigger, const sessions::WorkflowSnapshot& snapshot);

}  // namespace app_core::wiring
