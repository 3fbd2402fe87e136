#pragma once
// The commands `transcribe` (the full pass, answering the segment count) and `dedup` (the driver,
// answering {"dropped","kept"}); each runs its work on a thread of its own.
#include <vector>

#include "app_core/commands/registry.hpp"

namespace app_core::commands::pipeline {

std::vector<Command> pipeline_commands();

}  // namespace app_core::commands::pipeline
