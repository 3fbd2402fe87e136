#pragma once
// The workflow commands as named handlers of the command surface.
#include <vector>

#include "app_core/commands/common/registry.hpp"

namespace app_core::commands::workflows {

std::vector<Command> workflow_commands();

}  // namespace app_core::commands::workflows
