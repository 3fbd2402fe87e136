#pragma once
// The hand-off of sessions to the workflow engine: the managed handle the set-up registers, the
// hand-off itself and the back-end listener of "library:changed" that hands over finalized sessions.
// The engine is not part of this build, so the handle is empty and the hand-off goes to the
// `notify_workflow_engine` hook of the finalize services, which does nothing in production.
#include <nlohmann/json.hpp>

#include <string_view>

#include "app_core/commands/workflow_engine/engine.hpp"
#include "tamsu_app/app_handle.hpp"

namespace tamsu_app {

inline constexpr std::string_view LIBRARY_CHANGED_EVENT = "library:changed";

// Hands a session's snapshot to the workflow engine with its trigger; failures are only logged.
void notify_workflow_engine(AppHandle& app, std::string_view trigger, const nlohmann::json& snapshot);

// For a "library:changed" of kind "finalized": builds the session's snapshot and hands it over with
// the trigger "finalized". Other kinds, and payloads that do not parse, are ignored.
void library_event_listener(AppHandle& app, std::string_view payload);

// Registers the managed handle and the listener; the set-up hook calls this once.
void start_workflow_handoff(AppHandle& app);

}  // namespace tamsu_app
