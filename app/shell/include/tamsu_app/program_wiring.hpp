#pragma once
// The program's parts of the wiring: app_core::startup::wire with what only a running program has,
// each bound to the application handle weakly, so a wiring that outlives its handle does nothing.
#include "tamsu_app/app_handle.hpp"

namespace tamsu_app {

// Which of the program's steps around the vault a run takes.
struct ProgramSteps {
    bool startup_sweep = false;    // the orphan recovery and integrity sweep, once unlocked
    bool workflow_engine = false;  // the engine started at start-up
    bool mcp = false;              // the MCP listener reconciled at start-up and after each unlock
};

// Wires the process for APP: the migrations over the sources of its sound server (when it manages
// one), finalize's hand-off waking APP's workflow engine, APP's restart, the style sheet this build
// embeds, and the steps asked for.
void wire_program(AppHandle& app, ProgramSteps steps);

}  // namespace tamsu_app
