/*
 * Defines the wake call with an empty body, so the engine handle is left untouched.
 */
#include "workflow_wake.hpp"

namespace app_core::mcp::tools {

void wake_engine(commands::workflow_engine::WorkflowEngineHandle&) {}

}  // namespace app_core::mcp::tools
