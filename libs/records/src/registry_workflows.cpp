// The registry's entries of the workflows, their history and the integrations.
#include "registry_ops.hpp"

#include "records/answers.hpp"
#include "records/history_lines.hpp"
#include "records/integration.hpp"
#include "records/workflow.hpp"
#include "records/workflow_condition.hpp"

namespace records::registry_detail {

// A key repeated within this list would keep its first type and ignore the second without an
// error, since the result of emplace isn't checked. "Workflow" and "WorkflowsFile" differ by
// little, as do "WorkflowRunRecord" and "StepRecord" in role, so match the key to the template
// argument when adding a line.
void add_workflows(Table& table) {
    table.emplace("Workflow", ops<Workflow>());
    table.emplace("WorkflowsFile", ops<WorkflowsFile>());
    table.emplace("WorkflowTrigger", ops<WorkflowTrigger>());
    table.emplace("ConditionNode", ops<ConditionNode>());
    table.emplace("ActionStep", ops<ActionStep>());
    table.emplace("QueuedRun", ops<QueuedRun>());
    table.emplace("QueueFile", ops<QueueFile>());
    table.emplace("WorkflowRunRecord", ops<WorkflowRunRecord>());
    table.emplace("StepRecord", ops<StepRecord>());
    table.emplace("HistoryEntry", ops<HistoryEntry>());
    table.emplace("Integration", ops<Integration>());
    table.emplace("IntegrationKind", ops<IntegrationKind>());
    table.emplace("IntegrationView", ops<IntegrationView>());
    table.emplace("WebhookAuthKind", ops<WebhookAuthKind>());
}

}  // namespace records::registry_detail
