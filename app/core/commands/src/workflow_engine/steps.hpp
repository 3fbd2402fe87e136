#pragma once
// The two kinds of workflow step: their labels and their execution. Each answers success or the
// step's error; nothing here emits events or writes the run's history.
#include <expected>
#include <string>

#include "app_core/commands/workflow_engine/engine.hpp"

namespace app_core::commands::workflow_engine::steps {

// "Send to {}" with the destination's name, "Run prompt: {}" with the prompt's name; the id when the
// name cannot be found.
std::string label(state::AppState& app, state::VaultState& vault, const records::ActionStep& step);

std::expected<void, error::AppError> execute(state::AppState& app, state::VaultState& vault, const records::QueuedRun& run,
                                             const records::ActionStep& step, const StepSeams& seams);

// The file name a run_prompt step writes: "<UTC date>-<slug of the title or id>-<slug of the prompt id>.md".
std::string analysis_file_name(const records::QueuedRun& run, std::string_view prompt_id, std::chrono::system_clock::time_point now);

}  // namespace app_core::commands::workflow_engine::steps
