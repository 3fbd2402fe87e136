#pragma once
// The calendar commands as named handlers of the command surface.
#include <vector>

#include "app_core/commands/common/registry.hpp"

namespace app_core::commands::calendar {

std::vector<Command> calendar_commands();

}  // namespace app_core::commands::calendar
