#pragma once
// The integration commands as named handlers of the command surface.
#include <vector>

#include "app_core/commands/common/registry.hpp"

namespace app_core::commands::integrations {

std::vector<Command> integration_commands();

}  // namespace app_core::commands::integrations
