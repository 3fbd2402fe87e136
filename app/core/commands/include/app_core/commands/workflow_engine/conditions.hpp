#pragma once
// A workflow's condition tested against a session's snapshot. Pure: no file, no state, no failure.
#include "app_core/sessions/workflow_snapshot.hpp"
#include "records/workflow_condition.hpp"

namespace app_core::commands::workflow_engine {

// all/any stop at the first deciding child (all of none holds, any of none does not); tag and contact
// ids compare byte for byte; title_contains is a substring test of the two fully lower-cased texts and
// never holds for a session without a title. The depth of the tree is bounded by the JSON readers.
bool evaluate_condition(const records::ConditionNode& node, const sessions::WorkflowSnapshot& snapshot);

}  // namespace app_core::commands::workflow_engine
