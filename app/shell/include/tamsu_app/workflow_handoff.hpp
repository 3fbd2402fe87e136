#pragma once
// The program's side of the workflows: the engine started by the set-up with its managed handle, the
// hand-off of sessions to it, and the back-end listener of "library:changed" that hands over
// finalized sessions.
#include <string_view>

#include "app_core/commands/workflow_engine/engine.hpp"
#include "app_core/sessions/workflow_snapshot.hpp"
#include "records/workflow.hpp"
#include "tamsu_app/app_handle.hpp"

namespace tamsu_app {

inline constexpr std::string_view LIBRARY_CHANGED_EVENT = "library:changed";

// The wiring's hand-off for APP's state (wire_program's): queues the runs the session's event matches
// and a count above 0 wakes the engine once. A failure is logged as "workflow dispatch (<Trigger>):
// <error>" and queues nothing.
void notify_workflow_engine(AppHandle& app, records::WorkflowTrigger trigger,
                            const app_core::sessions::WorkflowSnapshot& snapshot);

// For a "library:changed" of kind "finalized": the session's snapshot handed over with the trigger
// finalized; a failed snapshot is logged. Other kinds, and payloads that do not parse, are ignored.
void library_event_listener(AppHandle& app, std::string_view payload);

// The set-up's workflow step: spawns the engine and manages its handle, which finalize's hand-off then
// wakes (tamsu_app::wire_program), and registers the listener. Once per application handle.
void start_workflow_engine(AppHandle& app, app_core::commands::workflow_engine::EngineOptions options = {});

}  // namespace tamsu_app
