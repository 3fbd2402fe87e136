/*
 * Queues the runs a trigger calls for and turns a failure into a logged warning and a count of 0,
 * which callers cannot tell from no match.
 */
#include "app_core/commands/workflow_engine/handoff.hpp"

#include "app_core/commands/workflow_engine/queue.hpp"
#include "logging/log.hpp"

namespace app_core::commands::workflow_engine {

std::size_t hand_off_runs(const std::filesystem::path& profile, records::WorkflowTrigger trigger, const sessions::WorkflowSnapshot& snapshot) {
    auto queued = enqueue_runs(profile, trigger, snapshot);
    if (queued) return *queued;
    logging::warn(HANDOFF_LOG_TARGET, "workflow dispatch ({}): {}", records::variant_name(trigger), queued.error().message());
    return 0;
}

}  // namespace app_core::commands::workflow_engine
