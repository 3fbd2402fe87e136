#pragma once
#include "app_core/mcp/tools.hpp"

namespace app_core::mcp::tools {

// Signals the engine once; never blocks.
void wake_engine(commands::workflow_engine::WorkflowEngineHandle& engine);

}  // namespace app_core::mcp::tools
