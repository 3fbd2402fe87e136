#pragma once
// The program's hand-off of a library event to the workflows: the runs it matches queued, a failure
// logged for the program (target "tamsu_app"). Waking the engine is the caller's, on a count above 0.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "app_core/sessions/workflow_snapshot.hpp"
#include "records/workflow.hpp"

namespace app_core::commands::workflow_engine {

inline constexpr std::string_view HANDOFF_LOG_TARGET = "tamsu_app";

// enqueue_runs; on failure the Warn line "workflow dispatch (<Trigger>): <error>" and 0.
std::size_t hand_off_runs(const std::filesystem::path& profile, records::WorkflowTrigger trigger, const sessions::WorkflowSnapshot& snapshot);

}  // namespace app_core::commands::workflow_engine
